// The board's test program: U-Boot's `go` calls it at its load address; it writes a line of
// its own on the board's 16550 UART and returns 7, which U-Boot reports as the program's rc.
// Built with -DSPIN it writes the line and never returns, as a program that hangs; with
// -DCHATTER it writes the line again and again, never returning, as a program that talks on.
#define UART_DATA ((volatile unsigned char*)0x10000000)
#define UART_LINE_STATUS ((volatile unsigned char*)0x10000005)
#define TRANSMIT_READY 0x20

static const char kLine[] = "hello from the rig's RISC-V program\r\n";

static void writeLine(void) {
    for (const char* c = kLine; *c != '\0'; ++c) {
        while ((*UART_LINE_STATUS & TRANSMIT_READY) == 0) {
        }
        *UART_DATA = (unsigned char)*c;
    }
}

int start(void) {
    writeLine();
#ifdef CHATTER
    for (;;) {
        writeLine();
    }
#endif
#ifdef SPIN
    for (;;) {
    }
#endif
    return 7;
}
