// The error manager handed to every libjpeg instance.
//
// libjpeg is C: a C++ exception must never unwind through its frames. error_exit therefore
// records the message code and longjmps back to the setjmp in our own frame; that frame
// destroys the libjpeg instance and only then throws, from C++ (ThrowJpegError).
// Between setjmp and a possible longjmp, the frame that called setjmp must hold no C++
// object with a destructor and must not modify non-volatile locals it reads afterwards.
#pragma once

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs size_t and FILE declared before it

#include <jerror.h>
#include <jpeglib.h>

namespace venule::jpegio {

struct ErrorManager {
  jpeg_error_mgr pub;  // first member: libjpeg hands us a pointer to it
  std::jmp_buf jump;
};

// Fills m with our handlers: error_exit jumps to m.jump with pub.msg_code holding the
// library's message code; warnings and trace messages are dropped.
jpeg_error_mgr* InitErrorManager(ErrorManager& m);

// The exception for a libjpeg message code: EOutOfMemory "メモリが足りません" for the
// library's out-of-memory code and for its no-backing-store code (a buffer beyond the
// allocation limit), EJPEG "JPEG エラー #<code>" otherwise.
[[noreturn]] void ThrowJpegError(int code);

}  // namespace venule::jpegio
