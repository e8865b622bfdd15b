// The agent programs, as the explorer's runs place and start them: a process that runs a while
// and ends, the way a test's linger program does, but with no loader or library to start (a run
// starts thousands of them, and copies each file many times).
extern "C" {
struct Pause {
    long seconds;
    long nanoseconds;
};

static long systemCall(long number, long first, long second) {
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(first), "S"(second)
                 : "rcx", "r11", "memory");
    return result;
}

[[noreturn]] void _start() {
    const Pause pause{1, 500000000};
    systemCall(35 /* nanosleep */, reinterpret_cast<long>(&pause), 0);
    for (;;)
        systemCall(60 /* exit */, 0, 0);
}
}
