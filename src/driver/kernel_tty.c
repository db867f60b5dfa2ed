/* kernel_tty.c - raw mode and line settings through TCGETS2/TCSETS2, so that
 * 7200 baud, which has no B constant, is set like every other rate. */
#include "kernel_tty.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <errno.h>

/* <sys/ioctl.h> would drag in the C library's termios types again. */
extern int ioctl(int fd, unsigned long request, ...);

static int standard_rate(unsigned baud, unsigned* code) {
    static const struct { unsigned baud, code; } table[] = {
        {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
        {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
        {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
        {57600, B57600}, {115200, B115200}, {230400, B230400},
    };
    for (unsigned i = 0; i < sizeof table / sizeof table[0]; ++i) {
        if (table[i].baud == baud) {
            *code = table[i].code;
            return 1;
        }
    }
    return 0;
}

int kt_apply_line(int fd, unsigned baud, int data_bits, enum kt_parity parity) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) return -errno;

    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    switch (data_bits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
    }
    switch (parity) {
        case KT_PARITY_NONE: break;
        case KT_PARITY_ODD: t.c_cflag |= PARENB | PARODD; break;
        case KT_PARITY_EVEN: t.c_cflag |= PARENB; break;
        case KT_PARITY_MARK: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case KT_PARITY_SPACE: t.c_cflag |= PARENB | CMSPAR; break;
    }
    /* Reads never block (the port is non-blocking); VMIN 1 keeps the driver
     * from waking readers with nothing to give. */
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;

    unsigned code;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    if (standard_rate(baud, &code)) {
        t.c_cflag |= code;
    } else {
        t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    }
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &t) != 0) return -errno;
    return 0;
}

long kt_read_speed(int fd) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) return -errno;
    return (long)t.c_ospeed;
}
