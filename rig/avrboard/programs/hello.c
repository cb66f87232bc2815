// The Arduino board's program: every half second it writes one line on UART0 at 115200 baud
// (8N1), naming its part and what the EEPROM holds from address 0 (text up to the first erased
// cell or NUL, at most 40 characters); its ELF carries that text for the EEPROM too.
#include <avr/eeprom.h>
#include <avr/io.h>
#include <util/delay.h>

#ifndef PART_NAME
#error "PART_NAME names the part"
#endif

EEMEM char eepromText[] = "from the ELF";

static void put(char c) {
    while (!(UCSR0A & _BV(UDRE0))) {
    }
    UDR0 = c;
}

static void putText(const char* text) {
    while (*text) {
        put(*text++);
    }
}

int main(void) {
    UCSR0A = _BV(U2X0);
    UBRR0 = F_CPU / 8 / 115200 - 1;
    UCSR0B = _BV(TXEN0);
    for (;;) {
        putText("hello from the " PART_NAME "; EEPROM: ");
        for (uint8_t i = 0; i < 40; ++i) {
            const uint8_t c = eeprom_read_byte((const uint8_t*)(uintptr_t)i);
            if (c == 0 || c == 0xFF) {
                break;
            }
            put(c >= ' ' && c < 0x7F ? c : '?');
        }
        putText("\r\n");
        _delay_ms(500);
    }
}
