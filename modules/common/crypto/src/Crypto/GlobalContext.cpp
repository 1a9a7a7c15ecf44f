#include "GlobalContext.h"

std::shared_ptr<GlobalContext> globalContext()
{
    // A function-local static is made once, also under concurrent first calls.
    static const std::shared_ptr<GlobalContext> context = std::make_shared<GlobalContext>();
    return context;
}
