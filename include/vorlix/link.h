/* Link selection, the packet frame's CRC-16, the generic exchange and serial port enumeration.
 *
 * The library keeps one process-wide state: one link, one device address, one password, one
 * timeout, one transmit and one receive buffer. Every function that uses it (configuration,
 * commands, transfers, the generic exchanges, CmdGetTxRxBuf) holds one process-wide lock for its
 * whole run: calls from several threads run one after another, each getting its own reply.
 * Callbacks the library makes may call back into it on the same thread. The checksums, hex
 * conversion and ciphers (crypto.h) take no lock. */
#ifndef VORLIX_LINK_H
#define VORLIX_LINK_H

#include "vorlix_export.h"

/** Link in use (transport kind). @{ */
#define VORLIX_TRANSPORT_USB_DISK 0
#define VORLIX_TRANSPORT_SERIAL 2
/** @} */

/** Results of CommonProtocal. @{ */
#define VORLIX_COMMON_OK 0
#define VORLIX_COMMON_SEND_FAILED 1
#define VORLIX_COMMON_RECEIVE_FAILED 2
#define VORLIX_COMMON_REPLY_TOO_SHORT 3
#define VORLIX_COMMON_BAD_FRAME 4
/** @} */

/** Status codes the library itself writes. @{ */
#define VORLIX_STATUS_BAD_REPLY 1
#define VORLIX_STATUS_REPLY_TOO_SHORT 25
/** @} */

/** Largest reply payload a generic exchange can hand back; reply blocks must hold this much. */
#define VORLIX_MAX_REPLY_PAYLOAD 10248

/** A view of one of the library's packet buffers, filled by CmdGetTxRxBuf. */
typedef struct VorlixBufferView {
    uint8_t* data;   /**< the buffer's first byte */
    uint16_t length; /**< the packet length its own length field gives */
} VorlixBufferView;

/* --- Configuration and status --- */

/** Opens the serial port "COMn" (n < 10: device COMn, else `\\.\COMn`; on POSIX a name starting with
 * '/' is the device path itself) and selects the serial link. stop_bits: 0 one, 1 one and a half,
 * 2 two; parity: 0 none, 1 even, 2 odd; other codes keep the port's setting. A baud rate below 10
 * is refused. Returns 1 when the port is open and configured.
 * \param[in] port_name NUL-terminated text: the three letters COM and a decimal port number
 * \param[in] baud_rate u32
 * \param[in] data_bits u8
 * \param[in] stop_bits stop bits code
 * \param[in] parity parity code
 * \param[in] device_address u32
 * \param[in] password u32 */
VORLIX_API int ConfigCommParameterCom(const char* port_name, uint32_t baud_rate, uint8_t data_bits,
                                      uint8_t stop_bits, uint8_t parity, uint32_t device_address,
                                      uint32_t password);
/** Searches for a USB disk module and selects the USB disk link. Returns 1 when one was opened.
 * \param[in] device_address u32
 * \param[in] password u32 */
VORLIX_API int ConfigCommParameterUDisk(uint32_t device_address, uint32_t password);
/** Closes the serial port and the USB disk device. */
VORLIX_API void CommClose(void);
/** Searches for a USB disk module and opens it, without changing the link in use.
 * \return 1 a device was found and opened, 0 none was. */
VORLIX_API int OpenUDisk(void);
/** Closes the USB disk device, if one is open. */
VORLIX_API void CloseUDisk(void);
/** Timeout in milliseconds that command exports use for sending and receiving (2000 at load).
 * \param[in] timeout_ms timeout: milliseconds */
VORLIX_API void SetTimeOutValue(uint16_t timeout_ms);
/** \return the timeout (u16, returned in an int). */
VORLIX_API int GetTimeOutValue(void);
/** Last error of the USB disk link: 0 ok, 1 write failed, 2 no device, 4 timed out, else the
 * system's code. The serial link never writes it.
 * \return the last link error (u32). */
VORLIX_API uint32_t GetLastCommErr(void);
/** \return the last system error (u32). */
VORLIX_API uint32_t GetLastCommSystemErr(void);
/** The library's version text; owned by the library.
 * \return pointer to the version text "V4.2.0"; the text belongs to the library and stays valid
 * while it is loaded. */
VORLIX_API const char* GetDLLVersion(void);
/** Hand an open USB disk device handle to the main link, or take the current one.
 * \param[in] device device handle: operating-system file */
VORLIX_API void SetDeviceToClasicProtocol(VORLIX_HANDLE device);
/** \return the USB disk handle (the invalid-handle value when no device is open). */
VORLIX_API VORLIX_HANDLE GetDeviceFromClasicProtocol(void);

/* --- Packet frame --- */

/** CRC-16/XMODEM (polynomial 0x1021, initial 0) of the bytes; 0 for length 0.
 * \param[in] data the bytes
 * \param[in] length u32 */
VORLIX_API uint16_t GetCRC16(const uint8_t* data, uint32_t length);

/* --- Generic exchange --- */

/** Sends a request with any command code and waits for its reply with the given timeout. Returns
 * VORLIX_COMMON_*; on VORLIX_COMMON_OK the payload (at most VORLIX_MAX_REPLY_PAYLOAD bytes) is in
 * reply and its length in reply_length.
 * \param[in] command_code u16
 * \param[out] status the status output
 * \param[in] data the data block
 * \param[in] data_length request data length
 * \param[out] reply block for the reply payload
 * \param[out] reply_length reply payload length
 * \param[in] timeout_ms timeout: milliseconds */
VORLIX_API int CommonProtocal(uint16_t command_code, uint16_t* status, const uint8_t* data,
                              uint16_t data_length, uint8_t* reply, uint32_t* reply_length,
                              uint16_t timeout_ms);
/** Sends a passageway packet: a u32 passage value ahead of the data. A timeout or passage value of
 * 0 stands for 5000. Returns 1 when a reply was received (status 1: damaged, 25: shorter than a
 * status frame), 0 when sending or receiving failed.
 * \param[in] command_code u16
 * \param[out] status the status output
 * \param[in] data the data block
 * \param[in] data_length request data length
 * \param[out] reply block for the reply payload
 * \param[out] reply_length reply payload length
 * \param[in] timeout_ms timeout: milliseconds, 0 stands for 5000
 * \param[in] passage_value 0 stands for 5000 */
VORLIX_API int PassagewayProtocal(uint16_t command_code, uint16_t* status, const uint8_t* data,
                                  uint16_t data_length, uint8_t* reply, uint32_t* reply_length,
                                  uint32_t timeout_ms, uint32_t passage_value);
/** PassagewayProtocal with command code 0x03F4.
 * \param[out] status the status output
 * \param[in] data the data block
 * \param[in] data_length request data length
 * \param[out] reply block for the reply payload
 * \param[out] reply_length reply payload length
 * \param[in] timeout_ms milliseconds
 * \param[in] passage_value u32
 * \return as `PassagewayProtocal`, whose work it does with command code 0x03F4. */
VORLIX_API int Cmd_PlatformProtocal(uint16_t* status, const uint8_t* data, uint16_t data_length,
                                    uint8_t* reply, uint32_t* reply_length, uint32_t timeout_ms,
                                    uint32_t passage_value);
/** Sends raw bytes and receives into the caller's block; receive_count holds the capacity on entry
 * and the bytes received (never more than the capacity) on return. On the serial link the reply
 * must carry a packet header: its length field tells where the reply ends.
 * \param[in] send_data bytes to send
 * \param[in] send_length u32
 * \param[out] receive_block block for the received bytes
 * \param[in,out] receive_count the block's capacity, the received
 * \param[in] timeout_ms timeout: milliseconds
 * \return 1 both halves succeeded, 0 otherwise. */
VORLIX_API int CmdRawDateTransceive(const uint8_t* send_data, uint32_t send_length,
                                    uint8_t* receive_block, uint32_t* receive_count,
                                    uint16_t timeout_ms);
/** Shows the last request and the last reply (lengths from their own length fields). Returns the
 * receive buffer. The views show the buffers as the last call left them: a call from another
 * thread may change them afterwards.
 * \param[out] tx tx view: buffer view
 * \param[out] rx rx view: buffer view */
VORLIX_API uint8_t* CmdGetTxRxBuf(VorlixBufferView* tx, VorlixBufferView* rx);

/* --- Serial port enumeration --- */

/** Writes the numbers of the existing ports COM2..COM254, rising, into ports (first max entries
 * preset to 0xFF). Returns how many were written.
 * \param[out] ports array
 * \param[in] max the array's length */
VORLIX_API int GetComs(uint8_t* ports, uint8_t max);
/** Sets flags[i] to 1 where port COM(i+1) exists, for i in 0..255; other entries are left.
 * \param[out] flags array of 256 */
VORLIX_API void GetComList(uint8_t* flags);

#endif
