// Weak placeholders for procedures still being written; a real definition
// anywhere in the library replaces its placeholder. Remove when complete.
#include <cstdlib>

#include "kestrel/kestrel.h"
#include "session/session_internal.h"
#include "terminal/terminal_internal.h"

// The weak attribute lets the linker prefer an ordinary definition without a duplicate-symbol
// error. Parameter types are part of the linked name, so a stub whose signature differs from the
// real one is left standing beside it.
#define STUB(sig) __attribute__((weak)) sig {}
// Aborts because a function declared not to return must not run off its end, which is undefined
// behaviour.
#define STUB_NORETURN(sig) __attribute__((weak)) sig { std::abort(); }

namespace kestrel {
// These return at once and leave reference arguments untouched, so a caller of QEXIST or QGETCURS
// reads back whatever it passed in.
STUB(void INITIALIZE())
STUB(void SET_SYSFIELDS())
STUB(void SYS_NXT())
STUB(void OUT_PUT())
STUB(void OUT_NCR())
STUB(void OUT_PUT_SCRN())
STUB(void OUT_NCR_SCRN())
STUB(void OUT_NCR_2425())
STUB(void PRINT_MSG())
STUB(void SET_COLORS())
STUB(void SCRN_POS())
STUB(void COLOR_CHK())
STUB(void CLR_SCRN())
STUB(void CLR_FULLSCRN())
STUB(void CHECKSCROLL())
STUB(void GETCURSOR())
STUB(void RESTORECURSOR())
STUB(void IN_PUT())
STUB(void GET_KEY())
STUB(void GET_KEYECHO())
STUB(void GET_KEYLOOP())
STUB(void GET_INKEY())
STUB(void ENTER())
STUB(void MORE())
STUB(void CHK_KEY())
STUB(void CK_BACKSP())
STUB(void READ_TXT(std::string&))
STUB(void GETTIME())
STUB(void CHK_CARR())
STUB(void TIME_R())
STUB(void CHK_TIME())
STUB(void DELAY_TIME(int16_t&))
STUB(void UP_KEY())
STUB(void DN_KEY())
STUB(void KEY_FUNCT())
STUB(void F1_KEY())
STUB(void F2_KEY())
STUB(void F4_KEY())
STUB(void F5_KEY())
STUB(void F6_KEY())
STUB(void F7_KEY())
STUB(void F8_KEY())
STUB(void F9_KEY())
STUB(void F10_KEY())
STUB(void HOME_KEY())
STUB(void PGUP_KEY())
STUB(void END_KEY())
STUB(void PGDN_KEY())
STUB(void DISP2425())
STUB(void DISP24())
STUB(void LINE25SUB())
STUB(void QCRTMODE(int16_t&, int16_t&))
STUB(void QGETCURS(int16_t&, int16_t&, int16_t&))
STUB(void QGETATTR(int16_t, int16_t, int16_t&))
STUB(void QATTR(int16_t, int16_t, int16_t&))
STUB(void QSCROLL(int16_t, int16_t, int16_t, int16_t, int16_t, int16_t))
STUB(void QEXIST(const std::string&, int16_t&))
STUB(void QPCBBYTE(const std::string&, std::string&, std::string&))
STUB(void HIGH_SCORE())
}  // namespace kestrel

namespace kestrel::detail {
// The namespace is part of the linked name too, so these replace only definitions in detail.
// com_spec is written out by hand because it returns a value: the empty body of STUB would run off
// the end of a non-void function. Its result is an empty string for any port.
STUB(void read_pcboard_sys())
STUB(void read_pcboard_dat())
STUB(void open_serial_port())
STUB(void read_users())
STUB(void write_back_pcboard_sys())
STUB(void read_endmon())
STUB(void write_endmon())
STUB(void node_in_use_step())
STUB_NORETURN(void startup_stop(const std::vector<std::string>&))
STUB(void file_check(const std::string&))
STUB(void chat_echo())
__attribute__((weak)) std::string com_spec(int) { return {}; }
}  // namespace kestrel::detail
