// Marks the definition of an export in the libraries' own code. Each export is declared once, in
// the public headers (include/); C linkage here makes a definition whose arguments differ from
// that declaration a compile error rather than a new overload. Which names a build really exports
// is decided by its export table (version script on ELF, .def on PE).
#pragma once

#define KELVANE_EXPORT extern "C"

// An export's body: steps() gives the export's result, and an exception that leaves them gives
// on_exception() in its place, so that none crosses the C boundary. on_exception must not throw.
template <class OnException, class Steps>
auto guarded_export(OnException&& on_exception, Steps&& steps) noexcept -> decltype(steps()) {
    try {
        return steps();
    } catch (...) {
        return on_exception();
    }
}
