/* pcomm.h - the serial driver library's C API (libpcomm.so).
 *
 * Eight operations, each taking the COM port number (0..255) first. Results:
 * 0 for success of open, line settings and callback registration; a byte count
 * for read and write; a negative PCOMM_E* code for every failure. The library
 * knows nothing of what travels on the line.
 *
 * The original vendor library was imported by ordinal; the table maps them:
 *   20 open, 2 set_line, 12 set_receive_callback, 50 set_timeouts,
 *   4 read, 6 write, 7 flush, 19 close.
 */
#ifndef TGF_PCOMM_H
#define TGF_PCOMM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Error classes: caller mistake, system failure, unsupported. */
enum {
    PCOMM_OK = 0,
    PCOMM_E_BADPORT = -1,    /* port number outside 0..255 or port not open */
    PCOMM_E_NOPORT = -2,     /* no device node behind this port number */
    PCOMM_E_BUSY = -3,       /* device in exclusive use elsewhere, or already open here */
    PCOMM_E_NOTTY = -4,      /* the node is not a serial device */
    PCOMM_E_NOHW = -5,       /* a UART with no hardware behind it */
    PCOMM_E_BADARG = -6,     /* unknown baud code, mode word, selector or null pointer */
    PCOMM_E_SYS = -7,        /* a system call failed; pcomm_last_error() tells why */
    PCOMM_E_GONE = -8,       /* the device went away (unplugged, hang-up); waiting for it */
    PCOMM_E_TIMEOUT = -9     /* the line did not take the bytes within the total timeout */
};

/* Called with the port number when a received block is waiting (may run on
 * the library's own watcher thread). */
typedef void (*pcomm_callback)(int port);

int pcomm_open(int port);                                          /* open the port */
int pcomm_set_line(int port, int baud_code, int mode);             /* line settings */
int pcomm_set_receive_callback(int port, pcomm_callback cb, int arg);
int pcomm_set_timeouts(int port, int total_ms, int interval_ms);   /* final port setting */
int pcomm_read(int port, char* buf, int size);
int pcomm_write(int port, const char* buf, int count);
int pcomm_flush(int port, int selector);                           /* buffer housekeeping */
int pcomm_close(int port);

/* The system's own message for the last PCOMM_E_SYS of the calling thread,
 * kept apart from the error class. Never null. */
const char* pcomm_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
