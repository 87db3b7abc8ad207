#include "service/engine/update_pass.h"

namespace zorvic {

void RunUpdatePass() {}

}  // namespace zorvic
