/*
 * Offers the same C entry points with no driver behind them: opening reports no such port, every
 * other port call reports a bad port, and the error text is empty; the void casts only mark
 * arguments as unused.
 */
#include "pcomm.h"
int pcomm_open(int port) { (void)port; return PCOMM_E_NOPORT; }
int pcomm_set_line(int port, int b, int m) { (void)port; (void)b; (void)m; return PCOMM_E_BADPORT; }
int pcomm_set_receive_callback(int port, pcomm_callback cb, int a) { (void)port; (void)cb; (void)a; return PCOMM_E_BADPORT; }
int pcomm_set_timeouts(int port, int t, int i) { (void)port; (void)t; (void)i; return PCOMM_E_BADPORT; }
int pcomm_read(int port, char* b, int s) { (void)port; (void)b; (void)s; return PCOMM_E_BADPORT; }
int pcomm_write(int port, const char* b, int c) { (void)port; (void)b; (void)c; return PCOMM_E_BADPORT; }
int pcomm_flush(int port, int s) { (void)port; (void)s; return PCOMM_E_BADPORT; }
int pcomm_close(int port) { (void)port; return PCOMM_E_BADPORT; }
const char* pcomm_last_error(void) { return ""; }
