// The guard of the C exports around the few paths that allocate (file paths and streams, device
// lists, serial ports): whatever those throw ends as the export's failure value, never in the
// host, which an exception through a C function would terminate.
#pragma once

namespace vorlix {

template <class Result, class Body>
Result failing_on_throw(Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

}  // namespace vorlix
