// The one place that prints the messages a quiet run suppresses.
#pragma once

// printf to standard output unless FLAG_QUIET is set in RunFlags.
__attribute__((format(printf, 1, 2))) void Say(const char* format, ...);
