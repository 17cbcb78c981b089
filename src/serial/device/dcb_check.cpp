/*
 * Checks a device control block's line fields, returning 0 or the invalid-parameter code, and
 * tells whether its flow modes rely on modem lines.
 */
#include "serial/device/dcb_check.h"

#include "runtime/lasterror.h"

namespace comm {

uint32_t CheckDcb(const DCB& d) {
  // The clauses short-circuit and no field is named, so callers learn only that some field failed.
  const bool ok = d.BaudRate != 0 && d.ByteSize >= 5 && d.ByteSize <= 8 && d.Parity <= SPACEPARITY &&
                  d.StopBits <= TWOSTOPBITS && (d.StopBits != ONE5STOPBITS || d.ByteSize == 5) &&
                  (d.StopBits != TWOSTOPBITS || d.ByteSize != 5) && d.fDtrControl <= DTR_CONTROL_HANDSHAKE &&
                  d.XonChar != d.XoffChar;
  return ok ? 0 : rtl::ERROR_INVALID_PARAMETER;
}

bool NeedsModemLines(const DCB& d) {
  return d.fOutxDsrFlow || d.fDsrSensitivity || d.fDtrControl == DTR_CONTROL_HANDSHAKE ||
         d.fRtsControl == RTS_CONTROL_TOGGLE;
}

}  // namespace comm
