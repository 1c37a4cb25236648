/*
 * Holds the fixed plans of the two images as plain data; record and byte counts must agree, every
 * record but a run's last being full.
 */
#include "image_plans.h"

namespace vup::images {

// In the first run 289 full records hold 4624 bytes, leaving 8 for the 290th.
ImagePlan loaderPlan() {
    return {"loader",
            0x4C4F4144,  // "LOAD"
            {
                {0xC000, 290, 4632},
                {0xF7FF, 1, 16},
                {0xFBFF, 1, 16},
                {0xFFFF, 1, 16},
            },
            0xFFFF,
            0x0000,
            false};
}

// Up to B6A9h each run starts where the one before ends, a segment step being 16 bytes: 8000h plus
// 3936 (F60h) records gives 8F60h.
ImagePlan modemCodePlan() {
    return {"modem_code",
            0x4D434F44,  // "MCOD"
            {
                {0x8000, 3936, 62970},
                {0x8F60, 1906, 30485},
                {0x96D2, 1146, 18336},
                {0x9B4C, 481, 7696},
                {0x9D2D, 140, 2228},
                {0x9DB9, 370, 5911},
                {0x9F2B, 331, 5291},
                {0xA076, 684, 10942},
                {0xA322, 290, 4630},
                {0xA444, 3528, 56448},
                {0xB20C, 1181, 18886},
                {0xB6A9, 944, 15100},
                {0xF7FF, 1, 16},
                {0xFBFF, 1, 16},
                {0xFC00, 292, 4657},
                {0xFFFF, 1, 16},
            },
            0x8000,
            0x0000,
            true};
}

}  // namespace vup::images
