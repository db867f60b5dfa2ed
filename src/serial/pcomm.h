/* pcomm.h - the serial driver library's C API (libpcomm.so).
 *
 * libpcomm drives RS485 serial ports over termios, one device node per COM
 * port number (0..255), with one watcher thread that tells the application
 * when a whole reply has arrived. It knows nothing of what travels on the
 * line.
 *
 * Operations, each taking the port number first: open, set the line
 * settings, arm the receive callback, set the timeouts, read, write, flush
 * and close; besides them a cheap status query and two calls that explain
 * the calling thread's last failure.
 *
 * Results: 0 for success of open, line settings, callback registration,
 * timeouts, flush and close; a byte count for read and write; a negative
 * PCOMM_E_* code for every failure, its text kept for pcomm_last_error().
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
    PCOMM_E_TIMEOUT = -9,    /* the line did not take the bytes within the total timeout */
    PCOMM_E_CONSOLE = -10,   /* the device is a system console; never used as a port */
    PCOMM_E_ACCESS = -11,    /* no permission to open the device */
    PCOMM_E_UNTRUSTED = -12  /* the port folder or its entry could be changed by another user */
};

/* PCOMM_E_UNTRUSTED: what is wrong with the path it names. */
enum {
    PCOMM_TRUST_WRITABLE = 1,  /* group or others may write it */
    PCOMM_TRUST_OWNER = 2      /* owned by neither root nor the user running the program */
};

/* PCOMM_E_UNTRUSTED: where that path stands. */
enum {
    PCOMM_TRUST_FOLDER = 1,    /* the port folder itself */
    PCOMM_TRUST_ABOVE = 2,     /* a folder the port folder lies in */
    PCOMM_TRUST_ENTRY = 3      /* the entry comN */
};

/* Only these names leave the library. */
#if defined(__GNUC__)
#define PCOMM_API __attribute__((visibility("default")))
#else
#define PCOMM_API
#endif

/* Called with the port number when a received block is waiting (may run on
 * the library's own watcher thread). */
typedef void (*pcomm_callback)(int port);

/* Opens COM `port`: the entry comN of the port folder ($TGFMON_PORTS, else
 * ports/ beside the executable) or, without one, the default device for the
 * number (docs/driver.md; TGFMON_PORT_DEFAULTS=0 turns the default off). The
 * port starts raw at 9600 baud, 8 data bits, no parity, one stop bit, with
 * stale input dropped.
 *
 * An entry is used only when nobody but root and the user running the
 * program could have put it there: the port folder, the folders above it and
 * the entry (not followed) belong to root or to that user, and neither the
 * port folder nor a folder above it is writable by group or others (a folder
 * above with the sticky bit, such as /tmp, may be, and so may a user's
 * private group, which umask 002 gives every folder a user makes). A link's own mode says
 * nothing on Linux, nor does a device node's (it says who may use the
 * device, not where the entry leads); their owner does.
 *
 * The device is taken for this process alone: TIOCEXCL and an advisory
 * flock, which also keeps out a second copy running as root; close gives
 * both back. An exclusive flag that no live process explains (no flock on
 * the device, and nobody but the holder of a pseudo-terminal's other end has
 * it open) was left by a killed program: it is cleared and the port opened.
 * Only a privileged process can do that; any other meets the kernel's EBUSY
 * and is refused with exclusive_stale set. Refused, with the device left
 * untouched:
 *   PCOMM_E_NOPORT   no entry and no default device, or the entry leads nowhere
 *   PCOMM_E_UNTRUSTED the entry is there but not trusted (see above; the
 *                    failure names the path and why)
 *   PCOMM_E_CONSOLE  a system console, however the entry leads to it (the
 *                    kernel's active consoles, /dev/console, /dev/tty, the
 *                    virtual terminals; compared by device number)
 *   PCOMM_E_ACCESS   no permission (on Debian: not in group dialout)
 *   PCOMM_E_BUSY     held by another process, or already open here (also
 *                    under another number)
 *   PCOMM_E_NOTTY, PCOMM_E_NOHW, PCOMM_E_SYS as their names say.
 * pcomm_last_open_failure() tells the device and the holder. */
PCOMM_API int pcomm_open(int port);

/* Baud code 7..12 = 1200, 1800, 2400, 4800, 7200, 9600. Mode word: data-bits
 * code 0..3 (5..8 bits) | parity 0x00 none, 0x08 odd, 0x18 even, 0x28 mark,
 * 0x38 space; one stop bit. An unknown code changes nothing (PCOMM_E_BADARG).
 * The settings are kept and applied again when a vanished device returns. */
PCOMM_API int pcomm_set_line(int port, int baud_code, int mode);

/* Arms `cb` for the port. `arg` is the notification mode: 0 silences the
 * port, any other value asks for one call per received block (the program
 * passes 1). A block is complete when the line has been quiet for 3.5
 * character times (at least 2 ms, at most the interval timeout; longer for
 * USB adapters that deliver in bursts). While bytes keep coming on some
 * port the watcher looks once a millisecond, so a block may end up to a
 * millisecond after its gap, never before it. After a call, the next one for the
 * port comes only after the application has read. Disarming (cb null or arg
 * 0) returns after a call in progress for the port has finished. */
PCOMM_API int pcomm_set_receive_callback(int port, pcomm_callback cb, int arg);

/* total_ms bounds how long a write waits for the line to take its bytes;
 * interval_ms bounds the quiet time that ends a block (0: no bound). The
 * defaults are 500 and 100. */
PCOMM_API int pcomm_set_timeouts(int port, int total_ms, int interval_ms);

/* Never waits: copies the oldest complete block, up to `size` bytes, and
 * returns the count (0 when no block is complete). A read never returns more
 * than one block, however late it comes: the watcher keeps each block apart
 * as it ends, so replies that arrived while nobody read stay separate blocks,
 * each announced by its own callback in turn. The rest of a block read only
 * in part stays for the next read (or flush 0). Once the announced block is
 * used up, the next complete block is announced. At most 4096 bytes of
 * unread blocks are kept a port; past that the oldest unannounced go. */
PCOMM_API int pcomm_read(int port, char* buf, int size);

/* Returns the number of bytes the line took; waits at most the total timeout
 * for room, and PCOMM_E_TIMEOUT only when it took none. A write ends the
 * block that was arriving on the port: what came before it is never glued
 * to its answer. */
PCOMM_API int pcomm_write(int port, const char* buf, int count);

/* Selector 0 (after a read): drops what is left of the block the read took
 * from; later blocks stay, even one announced meanwhile.
 * Selector 1 (after a write): nothing is dropped, the request goes out as
 * queued; returns at once. */
PCOMM_API int pcomm_flush(int port, int selector);

/* Disarms the callback, gives up the exclusive use (TIOCNXCL, flock) and
 * closes the port. When it returns no callback for the port runs or will run
 * (called from inside the port's own callback, that call is the last one). */
PCOMM_API int pcomm_close(int port);

/* Whether an open port's device is there, cheap enough to ask every tick:
 * PCOMM_OK while it is, PCOMM_E_GONE while it is away (unplugged, hung up;
 * the driver reopens it when it returns), PCOMM_E_BADPORT when the port is
 * not open. Records no failure text. */
PCOMM_API int pcomm_port_status(int port);

/* What the calling thread's last failed pcomm_open met, for a message to a
 * person. */
struct pcomm_open_failure {
    int port;              /* the port number of that open */
    int code;              /* its result, a PCOMM_E_* code */
    int sys_errno;         /* the system's error behind it, 0 when none */
    int holder_pid;        /* PCOMM_E_BUSY: the process holding the device, 0 when unknown */
    int holder_port;       /* PCOMM_E_BUSY: the port of this process that has it, -1 when none */
    char holder_name[32];  /* the holder's program name, empty when unknown */
    char device[256];      /* the device the port leads to (links followed), empty when none */
    char group[32];        /* PCOMM_E_ACCESS: the device's group, empty when unknown */
    /* PCOMM_E_ACCESS: the device's; PCOMM_E_UNTRUSTED: trust_path's. */
    char owner[32];        /* the owner's user name (its number when it has none), empty when unknown */
    unsigned mode;         /* st_mode (type and permission bits), 0 when unknown */
    int in_group;          /* PCOMM_E_ACCESS: 1 when the calling process is in the device's group */
    int exclusive_stale;   /* PCOMM_E_BUSY: 1 when the exclusive flag has no live holder this
                              process can see (a killed program left it) */
    int trust_problem;     /* PCOMM_E_UNTRUSTED: a PCOMM_TRUST_WRITABLE or _OWNER */
    int trust_place;       /* PCOMM_E_UNTRUSTED: a PCOMM_TRUST_FOLDER, _ABOVE or _ENTRY */
    char trust_path[256];  /* PCOMM_E_UNTRUSTED: the path at fault */
    char user[32];         /* the name of the user running the program */
};

/* Fills `out` with what the calling thread's last pcomm_open met and returns
 * 0 (code 0 when that open succeeded or there was none); PCOMM_E_BADARG for
 * a null pointer. */
PCOMM_API int pcomm_last_open_failure(struct pcomm_open_failure* out);

/* The port folder this process looks up comN in ($TGFMON_PORTS, else ports/
 * beside the executable), for a message to a person: copied into `buf`
 * (`size` bytes, always NUL-ended, cut when too long). Returns the folder's
 * full length, or PCOMM_E_BADARG for a null buffer or a size below 1. */
PCOMM_API int pcomm_port_folder(char* buf, int size);

/* The calling thread's text for its last failure: what was done, the path
 * and the system's message. Never null; valid until the thread's next
 * failing call. */
PCOMM_API const char* pcomm_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
