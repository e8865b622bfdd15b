// Stand-in for the watchdog and tray programs in the end-to-end tests: a windowless process that
// runs until it is killed, which is all the setup program asks of them.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    Sleep(INFINITE);
    return 0;
}
