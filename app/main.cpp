// The program's entry: hands control to the application at once. The file-creation mask
// is left as the user set it: files and folders get the modes the system asks for,
// never more open than the user allows.
#include "app/ApplicationDelegate.h"

int main(int argc, char** argv)
{
    return App::RunApplication(argc, argv);
}
