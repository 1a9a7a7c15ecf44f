// The process-wide choices made on the command line that deeper layers read.
#ifndef TALVEX_GLOBAL_CONTEXT_H
#define TALVEX_GLOBAL_CONTEXT_H

#include <memory>
#include <optional>

struct GlobalContext {
    // Empty until the command line is read; then true for --no-gui.
    std::optional<bool> noGui;
};

// The one context of the process, made empty on first use.
std::shared_ptr<GlobalContext> globalContext();

#endif
