// The records the generator writes for a plan: per run an extended segment
// address record and its data records, filled from the plan's seeded
// xorshift32, then the start address and the end-of-file record.
#pragma once

#include <string>
#include <vector>

#include "image_plans.h"
#include "records.h"

namespace vup::images {

// What keeps the plan from being written ("" when nothing does).
std::string checkPlan(const ImagePlan& plan);

std::vector<Record> planRecords(const ImagePlan& plan);

}  // namespace vup::images
