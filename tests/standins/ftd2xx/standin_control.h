// The set-up and call log of the simulated converter library (ftd2xx.dll built from
// ftd2xx_standin.cpp), exported beside its eleven D2XX entry points.
//
// Converters: standin_attach(ports, n) attaches n converters; converter i has the index i and
// is presented as COM port ports[i]. An open converter's handle is logged as "dev<i>". Each
// time the library is mapped it starts with the converters listed in the environment variable
// FTD2XX_STANDIN_PORTS (e.g. "3,4,5"), or none, so a test can let it go and come back.
// Failures: standin_fail(function, call) makes that call of the function (counted from 1 over
// the whole process; 0: every call) answer status 4. A failing call still fills its
// out-values as a success would, so the caller has to look at the status, but changes nothing:
// no converter is opened or closed, no byte is moved.
// Transfers: standin_limit("FT_Read" or "FT_Write", sizes, n) caps the bytes that the next n
// calls of that function move, one size per call, 0 meaning none; later calls are not capped.
// FT_Read delivers from the bytes queued with standin_answer, and no more than are queued;
// FT_Write appends what it takes to the bytes that standin_sent copies out.
// Log: every call of an entry point, in order, as "FT_Name(arguments)", e.g. "FT_Open(1)" or
// "FT_SetTimeouts(dev0,100,100)"; a handle that is not an open converter is logged "bad" and
// answered with status 1.
#pragma once

#include <cstdint>

extern "C" {
void standin_attach(const int32_t* comPorts, uint32_t count);
void standin_fail(const char* function, uint32_t call);
void standin_limit(const char* function, const uint32_t* sizes, uint32_t count);
void standin_answer(const unsigned char* data, uint32_t size);
// Copies at most `size` of the bytes written so far; answers how many were written in all.
uint32_t standin_sent(unsigned char* buffer, uint32_t size);
uint32_t standin_log_size();
const char* standin_log_entry(uint32_t index);
int standin_is_open(uint32_t index);
}
