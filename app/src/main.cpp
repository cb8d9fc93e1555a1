/*
 * Prepares painting first, then gives run_main the window and start-failure functions.
 */
#include "app/src/shell/shell.hpp"
#include "app/src/startup.hpp"

int main(int argc, char** argv) {
  torv::app::shell::prepare_painting();
  return torv::app::run_main(argc, argv, &torv::app::shell::run_shell, &torv::app::shell::show_start_failure);
}
