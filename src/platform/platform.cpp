#include "platform/platform.h"

#include <csignal>

void platform_init() { std::signal(SIGXFSZ, SIG_IGN); }
