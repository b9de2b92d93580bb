#pragma once
// The player's application delegate: it lays out the window (the view over a bar of
// controls), opens the bundles it is handed or the user chooses, and writes the open bundle
// back when the player quits.

#include <QObject>

#include <memory>
#include <string>

class QWidget;
class kapView;

class MyController : public QObject {
    Q_OBJECT
  public:
    MyController();
    ~MyController() override;

    // Lays out the window and centres it; nothing was opened yet.
    void applicationWillFinishLaunching();
    // A bundle handed to the player (its command line): opened and shown.
    bool application_openFile(const std::string& path);
    // Started without a bundle: says what the player is for.
    void applicationDidFinishLaunching();
    // The open command (Ctrl+O): a panel for one screen movie.
    void open_menuItem();
    void applicationWillTerminate();

    kapView* view() const { return mkapView; }
    QWidget* window() const { return mWindow.get(); }
    bool launchedFromDocument() const { return mLaunchFromDocument; }

  private:
    std::unique_ptr<QWidget> mWindow;
    kapView* mkapView = nullptr;  // owned by the window
    bool mLaunchFromDocument = false;
};
