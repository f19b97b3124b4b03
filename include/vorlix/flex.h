/* Caller-held device objects beside the main link. */
#ifndef VORLIX_FLEX_H
#define VORLIX_FLEX_H

#include "vorlix_export.h"

/* --- FlexCom --- */

/* Raw serial port objects, independent of one another and of the main link. The caller builds and
 * checks the packets. At most 64 objects exist at a time. FlexComGetPtr, FlexComReleasePtr,
 * FlexComInit and FlexComExit must not overlap; one object serves one thread at a time.
 *
 * Order of use: FlexComInit; per port FlexComGetPtr, FlexComOpen, sends and receives,
 * FlexComClose, FlexComReleasePtr; finally FlexComExit. */

/* An open or closed serial port object, created and released by the library. */
typedef struct FlexComPort FlexComPort;

/* Forgets every object in the table without releasing it (they stay usable, but only through
 * the pointers the caller holds). */
VORLIX_API void FlexComInit(void);
/* Releases every object in the table. The caller closes them first. */
VORLIX_API void FlexComExit(void);
/* Creates a closed object for port "COMn" (n = port_number) with these settings and writes it to
 * *out. stop_bits: 0 one, 1 one and a half, 2 two; parity: 0 none, 1 even, 2 odd; other codes
 * keep the port's setting. Returns 0, writing nothing, when 64 objects exist, memory is short or
 * the baud rate is below 10. */
VORLIX_API int FlexComGetPtr(FlexComPort** out, uint32_t port_number, uint32_t baud_rate,
                             uint8_t data_bits, uint8_t stop_bits, uint8_t parity);
/* Releases an object of the table; any other pointer (null included) is ignored. */
VORLIX_API void FlexComReleasePtr(FlexComPort* port);
/* Opens and configures the port. Returns 1, or 0 with nothing left open; an object that is
 * already open is refused (0) and left as it is. */
VORLIX_API int FlexComOpen(FlexComPort* port);
/* 1 when the object's port is open. */
VORLIX_API int FlexComIsOpen(FlexComPort* port);
/* Closes the port: -1 when it was not open, else non-zero when the close succeeded. */
VORLIX_API int FlexComClose(FlexComPort* port);
/* Drops stale input (up to 1024 bytes), then writes *length bytes; the write may take
 * 1000 / (baud rate / 10) + 1 ms per byte plus timeout_ms. *length becomes the bytes written
 * (0 on a write error; unchanged when the port is closed). Returns 1 or 0. */
VORLIX_API int FlexComSendData(FlexComPort* port, const uint8_t* data, uint32_t* length,
                               uint16_t timeout_ms);
/* Receives one packet. *length is the buffer's capacity on entry and, on return, the length the
 * packet's header announces (0 when no header arrived within timeout_ms / 20 - 1 polls of 6 ms).
 * Returns 1 when the announced packet came whole; 0 otherwise, also for an announced data length
 * of 10240 or more and for a packet longer than the capacity. Check the frame yourself. */
VORLIX_API int FlexComRevData(FlexComPort* port, uint8_t* buffer, uint32_t* length,
                              uint16_t timeout_ms);
/* Receives exactly *length bytes, polling every 100 ms within a budget set by the baud rate
 * (19 polls at 921600 baud ... 100 at 9600, 1000 at unlisted rates). *length becomes the bytes
 * received, or 0 when the budget ran out. Returns 1 or 0. */
VORLIX_API int FlexComRevDataImage(FlexComPort* port, uint8_t* buffer, uint32_t* length);

/* --- end FlexCom --- */

#endif
