/*
 * Ties each record kind to its word in one table and searches it in both directions, so that
 * writing and reading agree.
 */
#include "trace/trace_record.h"

#include <iterator>

namespace vup::trace {

namespace {

struct KindName {
    RecordKind kind;
    const char* word;
};

// A kind without a row here would be written as "note" and never read back. A word must hold no
// space, since lines are split there.
constexpr KindName kindNames[] = {
    {RecordKind::start, "start"},   {RecordKind::rate, "rate"},          {RecordKind::toModem, "pc>modem"},
    {RecordKind::toPc, "modem>pc"}, {RecordKind::lineLost, "line-lost"}, {RecordKind::lineCut, "line-cut"},
    {RecordKind::event, "event"},   {RecordKind::note, "note"},          {RecordKind::gap, "gap"},
    {RecordKind::end, "end"},
};

}  // namespace

const char* kindWord(RecordKind kind) {
    for (const KindName& name : kindNames) {
        if (name.kind == kind) return name.word;
    }
    return "note";
}

bool kindFromWord(std::string_view word, RecordKind& kind) {
    for (const KindName& name : kindNames) {
        if (word == name.word) {
            kind = name.kind;
            return true;
        }
    }
    // `kind` keeps its earlier value.
    return false;
}

}  // namespace vup::trace
