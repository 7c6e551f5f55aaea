/*
 * libInterfaceW412V8: the card encoder library.
 *
 * Contract of every function below:
 *  - C linkage and the C calling convention; no exception ever leaves a call.
 *  - Texts are NUL-terminated UTF-8 strings.
 *  - A failure comes back as a negative result (0 from DriverCreate); the
 *    reason is GetLastErrno() of the calling thread, read right after the
 *    failed call, and StrErrno() turns it into the operator's text.
 *  - Every card call is bounded in time: it fails rather than hangs when the
 *    encoder is silent or gone.
 *  - Any call may run on any thread at the same time as any other. Card
 *    calls on handles of different devices run at the same time; calls on
 *    one device (every handle of one port) are carried out one after
 *    another, and so are openings (DriverCreate), each bounded in time as
 *    the card calls are.
 *  - Handles are checked against the open drivers: 0, a released handle or
 *    any other value fails with its own error instead of crashing.
 * The error numbers are listed below; the serial protocol is described in
 * encoder/PROTOCOL.md.
 */
#ifndef INTERFACE_W412V8_H
#define INTERFACE_W412V8_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Error numbers of GetLastErrno(), with their meaning. StrErrno() gives
 * the operator's text of each. */
enum {
    W412_ERR_NONE = 0,                 /* no error: the last call succeeded */
    W412_ERR_INVALID_HANDLE = 1,       /* handle 0, released or never given: library not loaded or unloaded */
    W412_ERR_BAD_ARGUMENT = 2,         /* a card record pointer is null */
    W412_ERR_BAD_PORT_NAME = 3,        /* port name neither COM1, COM2, ... nor a path starting with "/" */
    W412_ERR_BAD_SECTOR = 4,           /* sector outside 0 to 15 */
    W412_ERR_PORT_NOT_FOUND = 5,       /* no such serial port */
    W412_ERR_PORT_BUSY = 6,            /* the port is in use by another program */
    W412_ERR_PORT_SETUP = 7,           /* the port cannot be opened or set up (not a serial line) */
    W412_ERR_NOT_ANSWERING = 8,        /* the encoder does not answer in time */
    W412_ERR_DISCONNECTED = 9,         /* the line to the encoder is gone */
    W412_ERR_BAD_REPLY = 10,           /* the encoder's answer is malformed */
    W412_ERR_NO_CARD = 11,             /* no card on the encoder */
    W412_ERR_CARD_REMOVED = 12,        /* the card was taken away during the operation */
    W412_ERR_WRITE_NOT_CONFIRMED = 13, /* the card read back differs from what was written */
    W412_ERR_CARD_FAULT = 14,          /* the card cannot be read or written */
    W412_ERR_INTERNAL = 15,            /* a fault inside the library */
    W412_ERR_BAD_DATE = 16             /* a card date outside the range below, or no real date and time */
};

/* The 76-byte card record: nineteen signed 32-bit little-endian fields. */
typedef struct TCardInfo {
    int32_t CardType; /* 1 guest card; filled by ReadCardInfo only */
    int32_t StartYear;
    int32_t StartMonth;
    int32_t StartDay;
    int32_t StartHour;
    int32_t StartMinute;
    int32_t SeqInMinute;
    int32_t Building;
    int32_t Floor;
    int32_t Room;
    int32_t IsLost; /* loss-report flag: 1 set, 0 clear */
    int32_t EndYear;
    int32_t EndMonth;
    int32_t EndDay;
    int32_t EndHour;
    int32_t EndMinute;
    int32_t Reserved1;
    int32_t Reserved2;
    int32_t Reserved3;
} TCardInfo;

/* The dates a card holds: validity start and end each a real calendar date
 * and time of day (month 1..12, day within the month, hour 0..23, minute
 * 0..59) from the first minute of W412_FIRST_YEAR to the last minute of
 * W412_LAST_YEAR. CreateGuestCard refuses any other before touching the card
 * and sets W412_ERR_BAD_DATE. */
#define W412_FIRST_YEAR 2000
#define W412_LAST_YEAR 2099

/* Opaque driver handle; 0 stands for none. */
typedef intptr_t TDriverHandle;

/* Opens the encoder on a port ("COM1".."COMn" or a device path starting
 * with "/") for a card sector (0 to 15). Nonzero handle on success, 0 on
 * failure.
 * Opening a port this process already has open gives a new reference to the
 * same device. */
TDriverHandle DriverCreate(const char* portName, int32_t sector);

/* Drops one reference; the device is closed with the last one. */
void DriverRefDeallocate(TDriverHandle handle);

/* Writes a guest card and reads it back. 0 on success, negative on failure.
 * Dates outside the range above fail with W412_ERR_BAD_DATE; the end need
 * not come after the start. */
int32_t CreateGuestCard(TDriverHandle handle, const TCardInfo* info);

/* Reads the card on the encoder. Non-negative on success, negative on
 * failure. A blank or erased card reads with every field 0. */
int32_t ReadCardInfo(TDriverHandle handle, TCardInfo* info);

/* Erases the card on the encoder. Non-negative on success, negative on
 * failure. */
int32_t DestroyGuestCard(TDriverHandle handle);

/* Number of the last error of the calling thread (0: none). */
int32_t GetLastErrno(void);

/* Writes the text of an error number into buffer: at most capacity bytes
 * plus the terminating NUL, cut on a character boundary; buffer holds
 * capacity + 1 bytes. */
void StrErrno(int32_t errorNumber, char* buffer, int32_t capacity);

#ifdef __cplusplus
}

static_assert(sizeof(TCardInfo) == 76, "TCardInfo must be 76 bytes");
#else
_Static_assert(sizeof(TCardInfo) == 76, "TCardInfo must be 76 bytes");
#endif

#endif /* INTERFACE_W412V8_H */
