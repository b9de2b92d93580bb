#pragma once
// The about box: the editor's name, version and a word on what it is, with "Close" and
// "Home Page". One box, made by the first About command and run again by the next ones.

#include <QDialog>

class MRAbout : public QDialog {
    Q_OBJECT
  public:
    // Makes the box on the first call, runs it modally, and returns it once closed.
    static MRAbout* show();
    static void releaseShared();

    void run();
    void close();
    void showURL();  // the home page

  private:
    MRAbout();
};
