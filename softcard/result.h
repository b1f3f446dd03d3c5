// Result codes of the software card's exports (SC_...): in the public header; and what an
// exception gives.
#pragma once

#include <cstdint>
#include <utility>

#include "card/export.h"
#include "include/kelvane_softcard.h"

// Runs an export's steps, whose exception gives SC_FAIL.
template <class Steps>
uint32_t guarded_softcard_steps(Steps&& steps) noexcept {
    return guarded_export([] { return SC_FAIL; }, std::forward<Steps>(steps));
}
