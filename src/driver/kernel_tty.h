/* kernel_tty.h - the few tty calls that need the kernel's own termios2
 * structure. They live in a C file of their own because <asm/termbits.h>
 * and the C library's <termios.h> cannot be included together. */
#ifndef TGF_KERNEL_TTY_H
#define TGF_KERNEL_TTY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Parity as the line carries it. */
enum kt_parity { KT_PARITY_NONE, KT_PARITY_ODD, KT_PARITY_EVEN, KT_PARITY_MARK, KT_PARITY_SPACE };

/* Puts the tty into raw mode (no echo, no line editing, no translation, no
 * flow control, receiver on, modem lines ignored) with the given speed in
 * bits per second (any value: rates without a B constant go through BOTHER),
 * data bits 5..8, parity and one stop bit. Returns 0 or -errno; on failure the
 * tty keeps its previous settings. */
int kt_apply_line(int fd, unsigned baud, int data_bits, enum kt_parity parity);

/* Reads back the speed the tty runs at (bits per second), or -errno. */
long kt_read_speed(int fd);

#ifdef __cplusplus
}
#endif

#endif
