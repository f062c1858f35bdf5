// Start-up: the console, then the machine on the database file of the working directory.
#include "console/menus.h"
#include "console/terminal.h"

int main() {
    console_UseStandardInput();
    return RunMachine("mydatabase.txt");
}
