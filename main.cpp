// The zolt launcher: hands the command line to the core and returns its exit status.
#include <clocale>

#include "zolt/zolt.h"

int main(int argc, char **argv) {
  volatile zt_value stack_base = 0;
  setlocale(LC_CTYPE, "");
  zolt_sysinit(&argc, &argv);
  zolt_init_stack(&stack_base);
  zolt_init();
  return zolt_run_node(zolt_options(argc, argv));
}
