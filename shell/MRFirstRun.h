#pragma once
// The window shown once, at the first launch: how the editor's windows work together, with
// "Close" and "Home Page". Runs modally; the launch goes on when it is closed.

#include <QDialog>

class MRFirstRun : public QDialog {
    Q_OBJECT
  public:
    MRFirstRun();
    void run();
    void close();
};

// The text column both small windows share: a title, paragraphs, then "Home Page" and "Close".
void MRBuildInfoWindow(QDialog* window, const QString& title, const QStringList& paragraphs);
