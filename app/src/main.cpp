#include "app/src/startup.hpp"

int main(int argc, char** argv) { return torv::app::run_main(argc, argv); }
