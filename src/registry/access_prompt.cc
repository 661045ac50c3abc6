// The fund prompt of "Access Fund".
#include "program/fund_prompt.h"
#include "registry/registry.h"

namespace kestrel {

void GET_F_FORM(Station& st) {
  run_fund_prompt(st, REG_TABLE);
}

}  // namespace kestrel
