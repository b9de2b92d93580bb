#include "shell/MRQtInteraction.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <array>

#include "platform/audio/AudioPlayback.h"
#include "platform/audio/MovieAudioSource.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/media/Movie.h"

namespace {
constexpr std::array<const char*, 7> kSounds = {"Bottle", "Blow",      "Glass", "Sosumi",
                                                "Submarine", "Tink", "Beep"};

void play(const std::string& name) {
    const std::string path = MRQtInteraction::soundPath(name);
    mirelo::media::Movie movie;
    if (path.empty() || mirelo::media::Movie::open(path, movie) != mirelo::media::MediaError::None) {
        mirelo::logf("sound \"%s\" not found", name.c_str());
        return;
    }
    if (auto source = mirelo::MovieAudioSource::make(movie))
        mirelo::AudioPlayback::shared().startVoice(std::move(source), 0.0, 1.0, 1.0f);
}

QString filterFor(const mirelo::FilePanel& panel) {
    if (panel.extensions.empty()) return {};
    QStringList patterns;
    for (const std::string& e : panel.extensions) patterns << "*." + QString::fromStdString(e);
    return QString("Files (%1)").arg(patterns.join(' '));
}

// Project and screen-movie bundles are folders that stand for one document each.
bool isBundle(const QFileInfo& info) {
    const QString suffix = info.suffix().toLower();
    return (suffix == "mrlo" || suffix == "kap") && info.isDir();
}

// The bundle a path is or lies in (the outermost one); empty when none.
QString enclosingBundle(const QString& path) {
    QString found;
    for (QFileInfo info(QDir::cleanPath(path)); !info.isRoot() && !info.filePath().isEmpty();
         info = QFileInfo(info.path())) {
        if (isBundle(info)) found = info.absoluteFilePath();
        if (info.path() == info.filePath()) break;
    }
    return found;
}

class BundleIcons : public QFileIconProvider {
  public:
    QIcon icon(const QFileInfo& info) const override {
        return isBundle(info) ? QFileIconProvider::icon(QFileIconProvider::File)
                              : QFileIconProvider::icon(info);
    }
    QString type(const QFileInfo& info) const override {
        if (!isBundle(info)) return QFileIconProvider::type(info);
        return info.suffix().toLower() == "kap" ? "Screen Movie" : "Mirelo Project";
    }
};

// Qt's dialog, showing bundles as single documents: where the panel asks for them, a double
// click, Return or the confirm button chooses one, and a plain folder is entered rather than
// chosen; a panel for other files takes none. Nothing enters a bundle (a path typed into one,
// or a way back into one, lands beside it with it selected).
class BundlePanel : public QFileDialog {
  public:
    BundlePanel(QWidget* parent, bool wantsBundles)
        : QFileDialog(parent), mWantsBundles(wantsBundles) {
        setOption(QFileDialog::DontUseNativeDialog);
        setIconProvider(&mIcons);
        connect(this, &QFileDialog::directoryEntered, this, [this](const QString& path) {
            const QString bundle = enclosingBundle(path);
            if (bundle.isEmpty()) return;
            // Entered by a double click on it: that chooses it.
            const bool choose = QFileInfo(path).absoluteFilePath() == bundle;
            leave(bundle, choose);
        });
    }

  protected:
    void showEvent(QShowEvent* event) override {
        // However the folder shown changes, it is never a bundle's (the dialog's own model
        // and views exist once its widgets do).
        if (!mWatching)
            if (auto* model = findChild<QFileSystemModel*>()) {
                mWatching = true;
                for (auto* view : findChildren<QAbstractItemView*>()) {
                    if (view->model() != model) continue;
                    view->installEventFilter(this);
                    view->viewport()->installEventFilter(this);
                }
                connect(model, &QFileSystemModel::rootPathChanged, this,
                        [this](const QString& path) {
                            const QString bundle = enclosingBundle(path);
                            if (!bundle.isEmpty()) leave(bundle, false);
                        });
                const QString bundle = enclosingBundle(directory().absolutePath());
                if (!bundle.isEmpty()) leave(bundle, false);
            }
        QFileDialog::showEvent(event);
    }

    // A double click or Return on a bundle in the list chooses it before the dialog would
    // open it as a folder.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick) {
            if (auto* view = qobject_cast<QAbstractItemView*>(watched->parent());
                view && watched == view->viewport() &&
                chooseBundleAt(
                    view->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint())))
                return true;
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            auto* view = qobject_cast<QAbstractItemView*>(watched);
            if (view && (key == Qt::Key_Return || key == Qt::Key_Enter) &&
                chooseBundleAt(view->currentIndex()))
                return true;
        }
        return QFileDialog::eventFilter(watched, event);
    }

  public:
    // A save panel for one kind of file: the name chosen always ends in its extension.
    void setRequiredExtension(const std::string& extension) { mRequiredExtension = extension; }

    void accept() override {
        if (acceptMode() == QFileDialog::AcceptSave && !mRequiredExtension.empty())
            addRequiredExtension();
        const QStringList files = selectedFiles();
        const QFileInfo first(files.isEmpty() ? QString() : files.first());
        if (isBundle(first)) {
            if (mWantsBundles) QDialog::accept();
            return;
        }
        if (mWantsBundles && first.isDir() && fileMode() == QFileDialog::Directory) {
            setDirectory(first.absoluteFilePath());
            return;
        }
        QFileDialog::accept();
    }

  private:
    // Added to the typed name before the dialog looks for a file of that name, so the file
    // that will be written is the one asked about when it exists.
    void addRequiredExtension() {
        auto* name = findChild<QLineEdit*>("fileNameEdit");
        if (!name || name->text().isEmpty()) return;
        const QString typed = name->text();
        if (QFileInfo(directory().absoluteFilePath(typed)).isDir()) return;  // entered instead
        const QString full = QString::fromStdString(
            mirelo::withRequiredExtension(typed.toStdString(), mRequiredExtension));
        if (full != typed) name->setText(full);
    }

    bool chooseBundleAt(const QModelIndex& index) {
        const QString path = index.data(QFileSystemModel::FilePathRole).toString();
        if (path.isEmpty() || !isBundle(QFileInfo(path))) return false;
        // A panel for other files neither takes a bundle nor opens it.
        if (!mWantsBundles) return true;
        select(path);
        accept();
        return true;
    }

    // The bundle selected in its folder and named in the name field, which the dialog leaves
    // alone while it has the keyboard.
    void select(const QString& bundle) {
        const QFileInfo info(bundle);
        if (directory().absolutePath() != info.absolutePath()) setDirectory(info.absolutePath());
        selectFile(bundle);
        if (auto* name = findChild<QLineEdit*>("fileNameEdit")) name->setText(info.fileName());
    }

    // Back beside the bundle, selected, and chosen when asked; after the event that entered it.
    void leave(const QString& bundle, bool choose) {
        if (mLeaving) return;
        mLeaving = true;
        QPointer<BundlePanel> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, bundle, choose] {
                if (!self) return;
                self->setDirectory(QFileInfo(bundle).path());
                self->select(bundle);
                self->mLeaving = false;
                if (choose && self->mWantsBundles) self->accept();
            },
            Qt::QueuedConnection);
    }

    BundleIcons mIcons;
    bool mWantsBundles;
    bool mLeaving = false;
    bool mWatching = false;
    std::string mRequiredExtension;
};

bool wantsBundles(const mirelo::FilePanel& panel) {
    for (const std::string& e : panel.extensions)
        if (e == "mrlo" || e == "kap") return true;
    return false;
}

void prepare(QFileDialog& dialog, const mirelo::FilePanel& panel) {
    // Qt's own dialog: the same on every desktop, and scriptable under a bare X server.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowTitle(QString::fromStdString(panel.title));
    if (!panel.directory.empty()) dialog.setDirectory(QString::fromStdString(panel.directory));
    if (const QString filter = filterFor(panel); !filter.isEmpty()) dialog.setNameFilter(filter);
    if (panel.chooseDirectories && wantsBundles(panel)) {
        // A bundle is a document to the user, though a folder on disk: the panel reads as one
        // that opens documents, not as a folder chooser.
        dialog.setLabelText(QFileDialog::FileName, "Name:");
        dialog.setLabelText(QFileDialog::Accept, "Open");
    }
    if (!panel.confirmTitle.empty())
        dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(panel.confirmTitle));
}
}  // namespace

std::string MRQtInteraction::soundPath(const std::string& name) {
    for (const char* s : kSounds)
        if (name == s) return mirelo::paths::resource(std::string("Sounds/") + s + ".wav");
    return {};
}

int MRQtInteraction::runAlert(const mirelo::Alert& alert) {
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QString::fromStdString(alert.title));
    box.setText(QString::fromStdString(alert.title));
    box.setInformativeText(QString::fromStdString(alert.message));
    box.setIcon(QMessageBox::Warning);
    // An empty title is no button (alerts name up to three, leaving the rest empty); the
    // answer stays the index among the titles given.
    std::vector<std::string> titles = alert.buttons;
    if (std::all_of(titles.begin(), titles.end(), [](const std::string& t) { return t.empty(); }))
        titles = {"OK"};
    const int count = int(titles.size());
    const auto shown = [&](int i) { return i >= 0 && i < count && !titles[size_t(i)].empty(); };
    int cancel = shown(alert.cancelButton) ? alert.cancelButton : -1;
    for (int i = 0; i < count && cancel < 0; ++i)
        if (titles[size_t(i)] == "Cancel") cancel = i;
    int fallback = shown(alert.defaultButton) ? alert.defaultButton : -1;
    for (int i = 0; i < count && fallback < 0; ++i)
        if (shown(i)) fallback = i;
    std::vector<std::pair<QPushButton*, int>> buttons;
    for (int i = 0; i < count; ++i) {
        if (!shown(i)) continue;
        // Shown as written: "&" is no mnemonic here.
        QPushButton* b = box.addButton(QString::fromStdString(titles[size_t(i)]).replace('&', "&&"),
                                       i == cancel ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
        buttons.emplace_back(b, i);
        // Escape and the window's close box answer the cancel button.
        if (i == cancel) box.setEscapeButton(b);
        if (i == fallback) box.setDefaultButton(b);
    }
    box.exec();
    for (const auto& [button, index] : buttons)
        if (box.clickedButton() == button) return index;
    // Closed without a button: the cancel button when there is one, else the default.
    return cancel >= 0 ? cancel : fallback;
}

std::vector<std::string> MRQtInteraction::runOpenPanel(const mirelo::FilePanel& panel) {
    BundlePanel dialog(QApplication::activeWindow(), wantsBundles(panel));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(panel.chooseDirectories ? QFileDialog::Directory
                       : panel.allowMultiple   ? QFileDialog::ExistingFiles
                                               : QFileDialog::ExistingFile);
    // After the mode, which gives the dialog a title of its own ("Find Directory").
    prepare(dialog, panel);
    if (dialog.exec() != QDialog::Accepted) return {};
    std::vector<std::string> paths;
    for (const QString& f : dialog.selectedFiles()) paths.push_back(f.toStdString());
    return paths;
}

std::optional<std::string> MRQtInteraction::runSavePanel(const mirelo::FilePanel& panel) {
    BundlePanel dialog(QApplication::activeWindow(), wantsBundles(panel));
    prepare(dialog, panel);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // A bundle chosen by the name of its folder is the editor's to ask about.
    if (panel.extensions.size() == 1 && !wantsBundles(panel))
        dialog.setRequiredExtension(panel.extensions.front());
    if (!panel.suggestedName.empty()) dialog.selectFile(QString::fromStdString(panel.suggestedName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

void MRQtInteraction::playSystemSound(const std::string& name) {
    play(name);
}

void MRQtInteraction::beep() {
    play("Beep");
}
