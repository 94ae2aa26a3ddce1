// The engine reads settings and keeps compiled programs: the whole test
// program runs under a temporary HOME so none of it reaches the user's files.
#include "temp_home.h"

namespace {
const TempHome programHome;
}
