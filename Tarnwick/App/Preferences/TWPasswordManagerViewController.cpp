/*
 * Lists the saved character and account names in one table and shows the details of the selected
 * one beside it. Reading names, reading a password and forgetting one run on a keyring queue,
 * pictures are made on a global queue, and the results come back to the main queue, where the
 * lists and widgets are changed. Every table row is turned into a list entry through rowAt(), so
 * the table must be rebuilt whenever a list changes. Because answers arrive late, they are checked
 * against the current selection, list or row before they are used.
 */
#include "Tarnwick/App/Preferences/TWPasswordManagerViewController.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/DataFiles/TWImageCache.h"
#include "Tarnwick/Login/KeyringHelper.h"
#include "Tarnwick/Login/KeyringQueue.h"
#include "Tarnwick/Login/SecretWipe.h"
#include "Tarnwick/Assets/TWAssets.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kHeaderRowHeight = 20;
constexpr int kRowHeight = 23;  // a name row without a picture, or with one that fits in it
constexpr int kAvatarFrame = 8;  // the ninth frame: the character facing the viewer, standing

// Runs `work` on `queue` and `done` with its result on the main queue, unless the pane that asked
// is gone by then.
template <class Work, class Done>
void offMainThread(const std::shared_ptr<DispatchQueue>& queue, const std::shared_ptr<bool>& alive, Work work,
                   Done done) {
    // Only the flag's lifetime matters, not its value: it ends with the pane. `work` runs even if
    // the pane is gone, so it must own all it uses, while `done` may use the pane, since it runs
    // on the main thread, where widgets are also destroyed.
    std::weak_ptr<bool> weakAlive = alive;
    asyncThenOnMain(queue, std::move(work), [weakAlive, done = std::move(done)](auto result) mutable {
        if (weakAlive.lock()) done(std::move(result));
    });
}

// Expects 32-bit premultiplied ARGB pixels, as the target format says. A null picture gives a null
// image, which fillAvatar() takes as no picture.
QImage toQImage(const PixelImage& picture) {
    if (picture.isNull()) return {};
    QImage image(picture.width(), picture.height(), QImage::Format_ARGB32_Premultiplied);
    // Copied row by row, because each image decides for itself where its rows begin in memory; the
    // count is in pixels, not bytes.
    for (int y = 0; y < picture.height(); ++y) {
        std::copy_n(picture.row(y), picture.width(), reinterpret_cast<std::uint32_t*>(image.scanLine(y)));
    }
    return image;
}

}  // namespace

// Maps a table row to its kind and its index in the matching list. With 2 characters and 3
// accounts, row 0 is the first header, rows 1 and 2 are characters 0 and 1, row 3 is the second
// header, and rows 4 to 6 are accounts 0 to 2. Row 7 gives none, and so does -1, which the callers
// pass when nothing is selected.
PasswordManagerRow TWPasswordManagerViewController::rowAt(int row, int characters, int accounts) {
    using K = PasswordManagerRow::Kind;
    if (row == 0) return {K::charactersHeader, 0};
    if (row >= 1 && row <= characters) return {K::character, row - 1};
    if (row == characters + 1) return {K::accountsHeader, 0};
    if (row >= characters + 2 && row <= characters + accounts + 1) return {K::account, row - characters - 2};
    return {K::none, 0};
}

// The store pointer is taken from the member `services_`, because the parameter has been moved
// from by then.
TWPasswordManagerViewController::TWPasswordManagerViewController(PreferencesServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), store_(&services_.store()), nameRowHeight_(kRowHeight) {
    const auto& store = services_.secretStore;
    // Both helpers work on the same secret store and differ in the service they ask for, which
    // keeps character and account passwords apart.
    characters_ = std::make_shared<KeyringHelper>(KeyringService::character(), store, services_.notificationCenter);
    accounts_ = std::make_shared<KeyringHelper>(KeyringService::account(), store, services_.notificationCenter);

    charactersTableView = new QTableWidget(0, 1);
    charactersTableView->horizontalHeader()->setVisible(false);
    charactersTableView->horizontalHeader()->setStretchLastSection(true);
    charactersTableView->verticalHeader()->setVisible(false);
    charactersTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    charactersTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    charactersTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The pictures show at their own size: the icon size grows with the largest one shown.
    charactersTableView->setIconSize(QSize(32, 32));

    // Page 0 is the hint and page 1 the details; rebuildTable() and showSelection() switch by
    // these numbers, so the order of adding matters.
    tabView = new QStackedWidget;
    tabView->addWidget(new QLabel(tr("Select a saved password.")));
    auto* details = new QWidget;
    auto* form = new QFormLayout(details);
    nameLabelField = new QLabel(tr("Character name:"));
    nameField = new QLineEdit;
    nameField->setReadOnly(true);
    passwordField = new QLineEdit;
    passwordField->setReadOnly(true);
    // The echo mode is also the record of whether a password is shown: passwordShown() reads it,
    // and no separate flag exists.
    passwordField->setEchoMode(QLineEdit::Password);
    showPasswordButton = new QPushButton(tr("Show Password"));
    quickPlayCheckbox = new QCheckBox(tr("Show in the quick-login bar"));
    forgetButton = new QPushButton(tr("Forget Password"));
    form->addRow(nameLabelField, nameField);
    auto* passwordRow = new QWidget;
    auto* passwordLayout = new QHBoxLayout(passwordRow);
    passwordLayout->setContentsMargins(0, 0, 0, 0);
    passwordLayout->addWidget(passwordField);
    passwordLayout->addWidget(showPasswordButton);
    form->addRow(tr("Password:"), passwordRow);
    form->addRow(quickPlayCheckbox);
    form->addRow(forgetButton);
    tabView->addWidget(details);

    // The details take the room they ask for, the list the rest: squeezed, the password field
    // would cut the password it shows.
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(charactersTableView, 1);
    layout->addWidget(tabView, 0);

    connect(charactersTableView, &QTableWidget::itemSelectionChanged, this, [this] {
        const auto selected = charactersTableView->selectionModel()->selectedRows();
        // An empty selection is passed on as -1, which leads back to the hint page.
        showSelection(selected.isEmpty() ? -1 : selected.first().row());
    });
    connect(showPasswordButton, &QPushButton::clicked, this, [this] {
        if (passwordShown())
            hidePassword();
        else
            showPassword();
    });
    connect(quickPlayCheckbox, &QCheckBox::clicked, this, [this] { toggleQuickPlay(); });
    connect(forgetButton, &QPushButton::clicked, this, [this] { forget(); });
    // The lists are still empty here, so this gives just the two headers; the names come with the
    // first reload(), when the pane is shown.
    rebuildTable();
}

TWPasswordManagerViewController::~TWPasswordManagerViewController() {
    QString text = passwordField->text();
    text.fill(QChar(u'\0'));
    passwordField->clear();
}

// Names are read anew at each showing, so passwords saved or forgotten while the pane was hidden
// are taken into account.
void TWPasswordManagerViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reload();
}

// Every kind but account gets the character helper, headers included, so callers must turn those
// rows away first.
std::shared_ptr<KeyringHelper> TWPasswordManagerViewController::keyringFor(PasswordManagerRow::Kind kind) const {
    return kind == PasswordManagerRow::Kind::account ? accounts_ : characters_;
}

std::vector<std::string> TWPasswordManagerViewController::quickPlayNames() const {
    return AppDefaults(*store_).quickPlayCharacters();
}

// Reads both name lists in one job, so that they are replaced together and the table is rebuilt
// once. Until the answer arrives, the old lists and the old table stay in place and still match
// each other.
void TWPasswordManagerViewController::reload() {
    // Counts the keyring jobs under way. It goes up here and down in the answer, both on the main
    // thread; the picture jobs are not counted.
    ++pending_;
    // The worker gets its own shared handles, so the helpers outlive a pane that is closed during
    // the read.
    auto characters = characters_;
    auto accounts = accounts_;
    using Lists = std::pair<std::vector<std::string>, std::vector<std::string>>;
    offMainThread(
        characters_->queue(), alive_,
        [characters, accounts] {
            return Lists{characters->savedNames(), accounts->savedNames()};
        },
        [this](Lists lists) {
            --pending_;
            characterList = std::move(lists.first);
            accountList = std::move(lists.second);
            rebuildTable();
        });
}

// Fills the table from the two lists and asks for each name's picture. The selection is lost, so
// the details go back to the hint page.
void TWPasswordManagerViewController::rebuildTable() {
    // Clearing and resizing would otherwise report selection changes and run showSelection() on a
    // half-built table. As the final clearSelection() is silent too, the page is switched by hand
    // at the end.
    const QSignalBlocker blocker(charactersTableView);
    // The 2 stands for the headers, which are there even over empty lists: 2 characters and 3
    // accounts make 7 rows.
    const int rows = int(characterList.size() + accountList.size() + 2);
    charactersTableView->clearContents();
    charactersTableView->setRowCount(rows);
    const auto quickPlay = quickPlayNames();
    for (int r = 0; r < rows; ++r) {
        const PasswordManagerRow kind = row(r);
        auto* item = new QTableWidgetItem;
        switch (kind.kind) {
        case PasswordManagerRow::Kind::charactersHeader:
        case PasswordManagerRow::Kind::accountsHeader: {
            item->setText(kind.kind == PasswordManagerRow::Kind::charactersHeader ? tr("Characters") : tr("Accounts"));
            QFont font = item->font();
            font.setBold(true);
            item->setFont(font);
            charactersTableView->setRowHeight(r, kHeaderRowHeight);
            break;
        }
        case PasswordManagerRow::Kind::character: {
            const std::string& name = characterList[std::size_t(kind.index)];
            const bool star = std::find(quickPlay.begin(), quickPlay.end(), name) != quickPlay.end();
            // The star follows the name, so the text of a character row may be longer than the
            // name; fillAvatar() allows for that when it looks for its row.
            item->setText(QString::fromStdString(name) + (star ? QStringLiteral("  ★") : QString()));
            // The height reached by earlier pictures is kept, so a rebuilt list does not shrink
            // and grow again while its pictures come in.
            charactersTableView->setRowHeight(r, nameRowHeight_);
            break;
        }
        case PasswordManagerRow::Kind::account:
            item->setText(QString::fromStdString(accountList[std::size_t(kind.index)]));
            charactersTableView->setRowHeight(r, nameRowHeight_);
            break;
        case PasswordManagerRow::Kind::none: break;
        }
        // The table owns the item from here on and deletes it when the contents are next cleared.
        charactersTableView->setItem(r, 0, item);
        if (kind.kind == PasswordManagerRow::Kind::character) {
            fillAvatar(r, characterList[std::size_t(kind.index)]);
        } else if (kind.kind == PasswordManagerRow::Kind::account) {
            fillAvatar(r, accountList[std::size_t(kind.index)]);
        }
    }
    charactersTableView->clearSelection();
    tabView->setCurrentIndex(0);
}

// Makes the picture on a worker and sets it on the row once it is ready. It does nothing while the
// assets are not loaded; the rows then stay without pictures until a later rebuild asks again.
void TWPasswordManagerViewController::fillAvatar(int tableRow, const std::string& name) {
    auto assets = services_.assets ? services_.assets() : nullptr;
    if (!assets) return;
    auto database = services_.characterDb;
    QPointer<QTableWidget> table(charactersTableView);
    offMainThread(
        DispatchQueue::global(QualityOfService::userInitiated), alive_,
        [assets, database, name]() -> QImage {
            std::optional<CharacterData> data;
            // Whatever goes wrong in the lookup, even an empty `database` function, only leaves
            // `data` unset, and the placeholder character is drawn instead.
            try {
                // The database answers only on its own queue; this worker waits there, the GUI never does.
                if (auto db = database()) {
                    // The lambda may hold references to locals because sync() returns only after
                    // it has run.
                    data = db->queue()->sync([&] { return db->getIfExists(name); });
                }
            } catch (...) {}
            const CharacterData& character = data ? *data : CharacterData::placeholder();
            try {
                auto image = assets->imageCache()->mobileImage(
                    MobileCacheKey{static_cast<std::uint32_t>(character.imageId), character.imageColors});
                // The frame index is 8, so at least 9 frames are needed; an image with fewer gives
                // no picture.
                if (image && image->frames.size() > std::size_t(kAvatarFrame)) {
                    return toQImage(image->frames[std::size_t(kAvatarFrame)]);
                }
            } catch (...) {
                // A picture that cannot be made leaves the row without one.
            }
            return {};
        },
        [this, table, tableRow, name](QImage image) {
            // The table may have been rebuilt with fewer rows since the picture was asked for.
            if (!table || image.isNull() || tableRow >= table->rowCount()) return;
            // The row may also hold another name by now, so the text is compared before the
            // picture is set. Only its beginning is compared, because of the star.
            if (auto* item = table->item(tableRow, 0); item && item->text().startsWith(QString::fromStdString(name))) {
                // The icon size only grows, in each direction by itself: 32 by 32 and a picture of
                // 28 by 50 give 32 by 50. Smaller pictures keep their own size.
                table->setIconSize(table->iconSize().expandedTo(image.size()));
                item->setIcon(QIcon(QPixmap::fromImage(image)));
                fitNameRowsTo(tableRow);
            }
        });
}

void TWPasswordManagerViewController::fitNameRowsTo(int tableRow) {
    // The name rows share one height, the tallest any of their pictures needs, so that no picture
    // is cut at its top and bottom and the list keeps an even look.
    const QSize picture = charactersTableView->item(tableRow, 0)->icon().actualSize(charactersTableView->iconSize());
    // What the row's cell asks for: the picture with the cell's margins (the table keeps this one
    // protected; every item view answers it).
    const QAbstractItemView& view = *charactersTableView;
    const int needed = std::max(view.sizeHintForRow(tableRow), picture.height());
    // The shared height only goes up. From 23, a row needing 40 lifts all name rows to 40, and a
    // later one needing 36 changes nothing.
    if (needed <= nameRowHeight_) return;
    nameRowHeight_ = needed;
    for (int r = 0; r < charactersTableView->rowCount(); ++r) {
        // Header rows keep their own height.
        const auto kind = row(r).kind;
        if (kind == PasswordManagerRow::Kind::character || kind == PasswordManagerRow::Kind::account)
            charactersTableView->setRowHeight(r, nameRowHeight_);
    }
}

// Brings the details in line with the selected row. Headers and an empty selection lead to the
// hint page.
void TWPasswordManagerViewController::showSelection(int tableRow) {
    // Makes answers still on their way out of date: a password asked for at generation 4 is not
    // shown once the selection has moved on to 5.
    ++selectionGeneration_;
    // The previous row's password must be gone before the new name appears beside the field.
    hidePassword();
    const PasswordManagerRow selected = row(tableRow);
    const auto quickPlay = quickPlayNames();
    switch (selected.kind) {
    case PasswordManagerRow::Kind::character: {
        const std::string& name = characterList[std::size_t(selected.index)];
        tabView->setCurrentIndex(1);
        nameLabelField->setText(tr("Character name:"));
        nameField->setText(QString::fromStdString(name));
        // An account row may have left the box with three states; a character is either in the
        // quick-login bar or not.
        quickPlayCheckbox->setTristate(false);
        quickPlayCheckbox->setChecked(std::find(quickPlay.begin(), quickPlay.end(), name) != quickPlay.end());
        quickPlayCheckbox->setEnabled(true);
        break;
    }
    case PasswordManagerRow::Kind::account:
        tabView->setCurrentIndex(1);
        nameLabelField->setText(tr("Account name:"));
        nameField->setText(QString::fromStdString(accountList[std::size_t(selected.index)]));
        // The quick-login list holds characters only, so for an account the box shows neither yes
        // nor no and cannot be clicked.
        quickPlayCheckbox->setTristate(true);
        quickPlayCheckbox->setCheckState(Qt::PartiallyChecked);
        quickPlayCheckbox->setEnabled(false);
        break;
    default: tabView->setCurrentIndex(0); break;
    }
}

// Fetches the selected row's password on the worker and shows it when it arrives, provided the
// selection is still the same. Header rows and an empty selection are ignored.
void TWPasswordManagerViewController::showPassword() {
    const auto selected = charactersTableView->selectionModel()->selectedRows();
    const PasswordManagerRow which = row(selected.isEmpty() ? -1 : selected.first().row());
    if (which.kind != PasswordManagerRow::Kind::character && which.kind != PasswordManagerRow::Kind::account) return;
    // Copied, because a reload may replace the lists while the worker still needs the name.
    const std::string name = which.kind == PasswordManagerRow::Kind::character ? characterList[std::size_t(which.index)]
                                                                               : accountList[std::size_t(which.index)];
    auto keychain = keyringFor(which.kind);
    const std::uint64_t generation = selectionGeneration_;
    ++pending_;
    offMainThread(
        characters_->queue(), alive_,
        [keychain, name]() -> std::string {
            try {
                return keychain->password(name);
            } catch (...) {
                return {};  // a password that cannot be read shows as empty
            }
        },
        [this, generation](std::string password) {
            --pending_;
            // A selection that changed meanwhile never shows the earlier row's password.
            if (generation == selectionGeneration_) {
                passwordField->setText(QString::fromStdString(password));
                // The echo mode must change before fitPasswordField() runs, which measures the
                // text only if the password counts as shown.
                passwordField->setEchoMode(QLineEdit::Normal);
                showPasswordButton->setText(tr("Hide Password"));
                fitPasswordField();
            }
            // Wipes this copy whether it was shown or came too late; the field keeps its own text
            // until hidePassword() clears it.
            wipeSecret(password);
        });
}

bool TWPasswordManagerViewController::passwordShown() const { return passwordField->echoMode() == QLineEdit::Normal; }

// Clears the text before the echo mode or width changes. The final fit then finds no password
// shown and drops the minimum width.
void TWPasswordManagerViewController::hidePassword() {
    passwordField->clear();
    passwordField->setEchoMode(QLineEdit::Password);
    showPasswordButton->setText(tr("Show Password"));
    fitPasswordField();
}

void TWPasswordManagerViewController::fitPasswordField() {
    // A line edit narrower than its text scrolls it, so that a shown password loses its first
    // characters: the field is made at least as wide as the password it shows, and the window
    // grows by what it lacks, so that the list beside it keeps its width. Inside its frame, Qt's
    // line edit keeps the text margins, two pixels on either side and a pixel for the cursor,
    // besides what the glyphs reach past their advance.
    if (!passwordShown()) {
        // Gives the layout its freedom back; a window that was widened for a password is not made
        // narrower again.
        passwordField->setMinimumWidth(0);
        return;
    }
    const QFontMetrics metrics = passwordField->fontMetrics();
    const QMargins margins = passwordField->textMargins();
    // An advance of 100 with no margins and no overhanging glyphs gives 100 + 4 + 1 = 105. A
    // negative bearing means that a glyph reaches past its box, so its size is added.
    const int textWidth = metrics.horizontalAdvance(passwordField->text()) + 2 * 2 + 1 +
                          std::max(0, -metrics.minLeftBearing()) + std::max(0, -metrics.minRightBearing()) +
                          margins.left() + margins.right();
    QStyleOptionFrame option;
    option.initFrom(passwordField);
    option.lineWidth = passwordField->hasFrame()
                           ? passwordField->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, passwordField)
                           : 0;
    // The style adds its own frame and padding to the text size, so the result suits whichever
    // style is in use.
    const QSize needed = passwordField->style()->sizeFromContents(
        QStyle::CT_LineEdit, &option, QSize(textWidth, passwordField->sizeHint().height()), passwordField);
    // Measured before the new minimum is set, while the field still has its old width. If 111 is
    // needed and the field has 90, a window 600 wide becomes 621; a field that is wide enough
    // leaves the window alone.
    const int lacking = needed.width() - passwordField->width();
    passwordField->setMinimumWidth(needed.width());
    if (lacking > 0 && passwordField->isVisible()) {
        QWidget* top = window();
        top->resize(top->width() + lacking, top->height());
    }
}

// Goes by the stored list, not by the box: a name found there is taken out, any other is added at
// the end, and the box is then set to match. The order of the other names is kept.
void TWPasswordManagerViewController::toggleQuickPlay() {
    const auto selected = charactersTableView->selectionModel()->selectedRows();
    const PasswordManagerRow which = row(selected.isEmpty() ? -1 : selected.first().row());
    if (which.kind != PasswordManagerRow::Kind::character) return;
    const std::string& name = characterList[std::size_t(which.index)];
    auto names = quickPlayNames();
    if (auto it = std::find(names.begin(), names.end(), name); it != names.end()) {
        quickPlayCheckbox->setChecked(false);
        names.erase(it);
    } else {
        quickPlayCheckbox->setChecked(true);
        names.push_back(name);
    }
    store_->set(DefaultsKey::quickPlayCharacters, names);
}

// Forgets the selected name's password on the worker; the lists change only after that has
// succeeded.
void TWPasswordManagerViewController::forget() {
    const auto selected = charactersTableView->selectionModel()->selectedRows();
    const int tableRow = selected.isEmpty() ? -1 : selected.first().row();
    const PasswordManagerRow which = row(tableRow);
    if (which.kind != PasswordManagerRow::Kind::character && which.kind != PasswordManagerRow::Kind::account) return;
    const bool isCharacter = which.kind == PasswordManagerRow::Kind::character;
    const std::string name =
        isCharacter ? characterList[std::size_t(which.index)] : accountList[std::size_t(which.index)];
    auto keychain = keyringFor(which.kind);
    ++pending_;
    offMainThread(
        characters_->queue(), alive_,
        [keychain, name]() -> bool {
            try {
                keychain->forget(name);
                return true;
            } catch (...) {
                // An exception must not leave the worker, so a failure comes back as false; the
                // user hears a beep and the name stays listed.
                return false;
            }
        },
        [this, isCharacter, name](bool forgotten) {
            --pending_;
            if (!forgotten) {
                QApplication::beep();
                return;
            }
            auto& list = isCharacter ? characterList : accountList;
            // Looked up again by name, since a reload during the wait may have moved the entry or
            // removed it already.
            if (auto it = std::find(list.begin(), list.end(), name); it != list.end()) list.erase(it);
            // A forgotten character also leaves the quick-login list, which is written only if the
            // name was in it. An account of the same name does not touch that list.
            if (isCharacter) {
                auto names = quickPlayNames();
                if (auto it = std::find(names.begin(), names.end(), name); it != names.end()) {
                    names.erase(it);
                    store_->set(DefaultsKey::quickPlayCharacters, names);
                }
            }
            rebuildTable();
        });
}
