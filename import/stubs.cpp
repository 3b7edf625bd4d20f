// Placeholders until message import lands.
#include "app/App.h"
void App::importEmail() {}
bool App::_FileOpenFile_Action() { return false; }
bool App::_FileOpenFolder_Action() { return false; }
#include "import/wImport.h"
void wImport::showModal() {}
