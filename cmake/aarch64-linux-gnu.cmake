# Cross build for 64-bit Arm with Debian's cross compiler and the multiarch (:arm64)
# libraries; built programs run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The :arm64 packages put their loader and libraries under / like the host's own. The tests
# learn that they run emulated: qemu-user does not pass memory advice on to the kernel.
set(CMAKE_CROSSCOMPILING_EMULATOR env VENULE_UNDER_EMULATOR=1 qemu-aarch64-static -L /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
