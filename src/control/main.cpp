#include "control/run.h"

int main(int argc, char** argv) { return vup::runDownloader(argc, argv); }
