// How every libjpeg call of ours is guarded, on both sides and in the tests' own encoders.
//
// libjpeg is C: a C++ exception must never unwind through its frames. error_exit therefore
// longjmps back to a setjmp in RunGuarded, a frame that owns nothing. The libjpeg instance
// lives in an owning object in the caller's frame, which destroys it on every way out; the
// caller throws only after RunGuarded has returned. Keeping setjmp out of the frame that owns
// and changes the instance is what makes the instance safe to read after the jump (see
// libjpeg-turbo's example.c).
#pragma once

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs size_t and FILE declared before it

#include <jpeglib.h>

namespace venule::jpegio {

struct ErrorManager {
  jpeg_error_mgr pub;  // first member: libjpeg hands us a pointer to it
  std::jmp_buf jump;
};

// error_exit of an ErrorManager: back to the RunGuarded that is running, with
// pub.msg_code holding the library's message code.
extern "C" [[noreturn]] inline void JumpToGuard(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Runs step(owner) with libjpeg's errors caught; false when the library gave up.
// owner.err is the ErrorManager of the owner's libjpeg instance. The step may throw C++
// exceptions of its own, but while it is inside libjpeg it must hold no object with a
// destructor: an error jumps straight back here over its frame.
template <typename Owner, typename Step>
bool RunGuarded(Owner& owner, Step step) {
  if (setjmp(owner.err.jump) != 0) return false;
  step(owner);
  return true;
}

}  // namespace venule::jpegio
