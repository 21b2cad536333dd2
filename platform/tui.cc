#include "platform/dialog_internal.h"
namespace platform {
std::unique_ptr<Frontend> make_tui_frontend() { return nullptr; }
}
