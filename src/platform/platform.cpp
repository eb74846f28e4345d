/*
 * Ignores SIGXFSZ, so oversized writes fail with EFBIG, and looks up VMSWAP on each call.
 */
#include "platform/platform.h"

#include <csignal>
#include <cstdlib>

void platform_init() {
    std::signal(SIGXFSZ, SIG_IGN);
}

const char* platform_swap_dir() {
    return std::getenv("VMSWAP");
}
