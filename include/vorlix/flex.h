/* Caller-held device objects beside the main link: serial port objects (FlexCom) and USB disk
 * devices (FlexUSB) with the flex protocol on top. */
#ifndef VORLIX_FLEX_H
#define VORLIX_FLEX_H

#include "vorlix_export.h"

/* --- FlexCom --- */

/* Raw serial port objects, independent of one another and of the main link. The caller builds and
 * checks the packets. At most 64 objects exist at a time. Each object has a lock of its own: calls
 * on one object from several threads run one after another (a request is never mixed with
 * another), calls on different objects never wait for each other. A send and the receive of its
 * reply are two calls: a caller that shares an object between threads pairs them itself.
 *
 * Order of use: FlexComInit; per port FlexComGetPtr, FlexComOpen, sends and receives,
 * FlexComClose, FlexComReleasePtr; finally FlexComExit. */

/** An open or closed serial port object, created and released by the library. */
typedef struct FlexComPort FlexComPort;

/** Forgets every object in the table without releasing it (they stay usable, but only through the
 * pointers the caller holds). */
VORLIX_API void FlexComInit(void);
/** Releases every object in the table. The caller closes them first. */
VORLIX_API void FlexComExit(void);
/** Creates a closed object for port "COMn" (n = port_number) with these settings and writes it to
 * *out. stop_bits: 0 one, 1 one and a half, 2 two; parity: 0 none, 1 even, 2 odd; other codes
 * keep the port's setting. Returns 0, writing nothing, when 64 objects exist, memory is short or
 * the baud rate is below 10.
 * \param[out] out pointer to a port pointer
 * \param[in] port_number u32
 * \param[in] baud_rate u32
 * \param[in] data_bits u8
 * \param[in] stop_bits stop bits code
 * \param[in] parity parity code */
VORLIX_API int FlexComGetPtr(FlexComPort** out, uint32_t port_number, uint32_t baud_rate,
                             uint8_t data_bits, uint8_t stop_bits, uint8_t parity);
/** Releases an object of the table; any other pointer (null included) is ignored.
 * \param[in] port a port object from FlexComGetPtr */
VORLIX_API void FlexComReleasePtr(FlexComPort* port);
/** Opens and configures the port. Returns 1, or 0 with nothing left open; an object that is
 * already open is refused (0) and left as it is.
 * \param[in] port a port object from FlexComGetPtr */
VORLIX_API int FlexComOpen(FlexComPort* port);
/** 1 when the object's handle is valid. 1 when the object's port is open.
 * \param[in] port a port object from FlexComGetPtr
 * \return 1 or 0. */
VORLIX_API int FlexComIsOpen(FlexComPort* port);
/** Closes the port: -1 when it was not open, else non-zero when the close succeeded.
 * \param[in] port a port object from FlexComGetPtr */
VORLIX_API int FlexComClose(FlexComPort* port);
/** Drops stale input (up to 1024 bytes), then writes *length bytes; the write may take 1000 /
 * (baud rate / 10) + 1 ms per byte plus timeout_ms. *length becomes the bytes written (0 on a
 * write error; unchanged when the port is closed). Returns 1 or 0.
 * \param[in] port a port object from FlexComGetPtr
 * \param[in] data the data block
 * \param[in,out] length u32
 * \param[in] timeout_ms time-out: ms */
VORLIX_API int FlexComSendData(FlexComPort* port, const uint8_t* data, uint32_t* length,
                               uint16_t timeout_ms);
/** Receives one packet. *length is the buffer's capacity on entry and, on return, the length the
 * packet's header announces (0 when no header arrived within timeout_ms / 20 - 1 polls of 6 ms).
 * Returns 1 when the announced packet came whole; 0 otherwise, also for an announced data length
 * of 10240 or more and for a packet longer than the capacity. Check the frame yourself.
 * \param[in] port a port object from FlexComGetPtr
 * \param[out] buffer block
 * \param[in,out] length u32
 * \param[in] timeout_ms time-out: ms */
VORLIX_API int FlexComRevData(FlexComPort* port, uint8_t* buffer, uint32_t* length,
                              uint16_t timeout_ms);
/** Receives exactly *length bytes, polling every 100 ms within a budget set by the baud rate (19
 * polls at 921600 baud ... 100 at 9600, 1000 at unlisted rates). *length becomes the bytes
 * received, or 0 when the budget ran out. Returns 1 or 0.
 * \param[in] port a port object from FlexComGetPtr
 * \param[out] buffer block
 * \param[in,out] length u32 */
VORLIX_API int FlexComRevDataImage(FlexComPort* port, uint8_t* buffer, uint32_t* length);

/* --- end FlexCom --- */

/* ======================= FlexUSB and the flex protocol ======================= */

/** Stands for the main USB disk link's device in CmdFlexProtocol / CmdFlexProtocol2. */
#define FLEXUSB_MAIN_DEVICE ((VORLIX_HANDLE)(intptr_t)0x5a5a5a5a)

/** Largest request data of a flex exchange (the packet length must fit 16 bits). */
#define FLEXUSB_MAX_REQUEST 65504

/** FlexUSBGetStatus / FlexUSBSetStatus results. @{ */
#define FLEXUSB_STATUS_OK 0
#define FLEXUSB_STATUS_INVALID_HANDLE (-1)
#define FLEXUSB_STATUS_FAILED (-3)
/** @} */

/** Accept callbacks: return 0 to accept a candidate device, anything else to reject it. They run
 * under the library's lock and may call back into the library on the same thread. reply
 * holds the 2 bytes the candidate answered to the probe command. */
typedef int (*FlexUSBAcceptReply)(const uint8_t* reply, void* user_data);
/** For the list open: receives the candidate's open handle and owns it once it accepts. */
typedef int (*FlexUSBAcceptDevice)(VORLIX_HANDLE device, const uint8_t* reply, void* user_data);

/** The record the open functions work on. accept.on_reply serves FlexUSBDeviceOpen_C,
 * accept.on_device FlexUSBDeviceOpenList. */
typedef struct FlexUSBProbe {
    VORLIX_HANDLE device; /**< the accepted device (FlexUSBDeviceOpen_C) */
    /** The caller's accept callback. */
    union {
        FlexUSBAcceptReply on_reply;   /**< for FlexUSBDeviceOpen_C */
        FlexUSBAcceptDevice on_device; /**< for FlexUSBDeviceOpenList */
    } accept;
    void* user_data;       /**< passed to the callback unchanged */
    uint8_t probe_command; /**< the command byte each candidate is probed with */
} FlexUSBProbe;

/** Offers the candidate devices (removable and CD-ROM drives, then every disk interface) to the
 * probe command and the callback; the first accepted one is left open in probe->device. Returns 1
 * when one was accepted, else 0 (last link error 2).
 * \param[in,out] probe `FlexUSBProbe` */
VORLIX_API int FlexUSBDeviceOpen_C(FlexUSBProbe* probe);
/** Builds a `FlexUSBProbe` from its arguments (device from the caller's handle), runs
 * `FlexUSBDeviceOpen_C` and writes the probe's device back to the caller's handle.
 * \param[in,out] device device handle
 * \param[in] accept accept callback
 * \param[in] user_data passed to the callback unchanged
 * \param[in] probe_command probe command byte
 * \return 1 or 0. */
VORLIX_API int FlexUSBDeviceOpen_CS(VORLIX_HANDLE* device, FlexUSBAcceptReply accept,
                                    void* user_data, uint8_t probe_command);
/** Offers every candidate; each accepted one stays open and belongs to the callback. Returns 1
 * when at least one was accepted and the enumeration completed.
 * \param[in] probe `FlexUSBProbe` */
VORLIX_API int FlexUSBDeviceOpenList(FlexUSBProbe* probe);
/** As `FlexUSBDeviceOpen_CS`, around `FlexUSBDeviceOpenList`.
 * \param[in,out] device device handle
 * \param[in] accept accept callback
 * \param[in] user_data passed to the callback unchanged
 * \param[in] probe_command probe command byte
 * \return 1 or 0. */
VORLIX_API int FlexUSBDeviceOpenList_CS(VORLIX_HANDLE* device, FlexUSBAcceptDevice accept,
                                        void* user_data, uint8_t probe_command);
/** Closes a linked handle and sets it to VORLIX_INVALID_HANDLE (also exported as
 * FlexUSBDeviceClose_C).
 * \param[in,out] device device handle */
VORLIX_API void FlexUSBDeviceClose_CS(VORLIX_HANDLE* device);
/** If the handle is linked, closes it, sets it to the invalid value and clears both last errors;
 * otherwise does nothing.
 * \param[in,out] device device handle */
VORLIX_API void FlexUSBDeviceClose_C(VORLIX_HANDLE* device);
/** 1 when the handle is neither 0 nor VORLIX_INVALID_HANDLE. Nothing is sent.
 * \param[in] device device handle
 * \return 1 or 0. */
VORLIX_API int FlexUSBDeviceIsLinked(VORLIX_HANDLE device);
/** One transfer of length bytes with the command byte, from / to the device, in 2 s. Returns
 * FLEXUSB_STATUS_*.
 * \param[in] device device handle
 * \param[in] command command byte
 * \param[out] buffer block
 * \param[in] length u32 */
VORLIX_API int FlexUSBGetStatus(VORLIX_HANDLE device, uint8_t command, uint8_t* buffer,
                                uint32_t length);
/** As `FlexUSBGetStatus`, with the transfer to the device.
 * \param[in] device device handle
 * \param[in] command command byte
 * \param[in] buffer block
 * \param[in] length u32 */
VORLIX_API int FlexUSBSetStatus(VORLIX_HANDLE device, uint8_t command, const uint8_t* buffer,
                                uint32_t length);

/** One flex exchange on device (or FLEXUSB_MAIN_DEVICE): a packet with command code 0xFEDC whose
 * data is the flex header (flex command, n, bulk-out length, bulk-in length) and n request bytes;
 * then the reply (its payload, at most 10248 bytes: reply must hold that many; its length in
 * reply_length when that is not null) and either bulk_in_length bytes from the device into
 * bulk_in or bulk_out_length bytes from bulk_out to the device. Returns 1 when a reply was
 * received (status 1: the reply was damaged), 0 on failure or when n exceeds FLEXUSB_MAX_REQUEST
 * or the reply and bulk-in data would not fit the receive buffer. The status output is not
 * written before a reply arrives. CmdFlexProtocol uses the library's timeout, CmdFlexProtocol2
 * the given one for every transfer.
 * \param[in] device or the main device marker
 * \param[in] address device address
 * \param[in] password u32
 * \param[in] flex_command u16
 * \param[in] data the data block
 * \param[in] n bytes of data
 * \param[in] bulk_out bulk-out block
 * \param[in] bulk_out_length bulk-out length
 * \param[out] status the status output
 * \param[out] reply block for the reply payload
 * \param[out] reply_length may be null
 * \param[out] bulk_in bulk-in block
 * \param[in] bulk_in_length bulk-in length */
VORLIX_API int CmdFlexProtocol(VORLIX_HANDLE device, uint32_t address, uint32_t password,
                               uint16_t flex_command, const uint8_t* data, uint16_t n,
                               const uint8_t* bulk_out, uint32_t bulk_out_length,
                               uint16_t* status, uint8_t* reply, uint16_t* reply_length,
                               uint8_t* bulk_in, uint32_t bulk_in_length);
/** The same exchange with the caller's time-out in place of the library's time-out, for every
 * transfer including the bulk send.
 * \param[in] device device handle
 * \param[in] address device address
 * \param[in] password u32
 * \param[in] timeout_ms time-out: ms
 * \param[in] flex_command u16
 * \param[in] data the data block
 * \param[in] n bytes of data
 * \param[in] bulk_out bulk-out block
 * \param[in] bulk_out_length bulk-out length
 * \param[out] status the status output
 * \param[out] reply block for the reply payload
 * \param[out] reply_length may be null
 * \param[out] bulk_in bulk-in block
 * \param[in] bulk_in_length bulk-in length
 * \return 1 or 0. */
VORLIX_API int CmdFlexProtocol2(VORLIX_HANDLE device, uint32_t address, uint32_t password,
                                uint16_t timeout_ms, uint16_t flex_command, const uint8_t* data,
                                uint16_t n, const uint8_t* bulk_out, uint32_t bulk_out_length,
                                uint16_t* status, uint8_t* reply, uint16_t* reply_length,
                                uint8_t* bulk_in, uint32_t bulk_in_length);

/* ===================== end of FlexUSB and the flex protocol ===================== */

#endif
