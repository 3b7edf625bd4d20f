// The main window's message view: the page of the selected message, the
// attachment list and its preview, the view switches, downloads and
// deletion. For now the area stays empty and the handlers do nothing.
#include "ui/main/Window1.h"

QWidget *Window1::hvEmails() const { return hvEmailsArea(); }

void Window1::createMessageView() {}

void Window1::blankMessageView() {}

QString Window1::loadEmail(qint64) { return QString(); }

void Window1::lbEmails_SelectionChanged() {}

bool Window1::lbEmails_KeyDown(const QString &) { return false; }

void Window1::hvEmails_DocumentComplete(const QString &) { docLoaded = 1; }

void Window1::btnDownloadEmail_Pressed() {}

bool Window1::Label14_MouseDown(int, int) { return false; }

bool Window1::Label15_MouseDown(int, int) { return false; }

bool Window1::Label16_MouseDown(int, int) { return false; }

void Window1::scEmailVersion_Action() {}

void Window1::scEmailHeaders_Action() {}

void Window1::scEmailAttachtext_Action() {}

void Window1::lbAttachments_SelectionChanged() {}

bool Window1::lbAttachments_KeyDown(const QString &) { return false; }

void Window1::btnDownloadAttachment_Pressed() {}
