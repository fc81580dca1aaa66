#pragma once
// Portuguese titles and button texts for the toolkit's standard dialogs, in force from the
// program's start: a translator that Qt asks for every text of its own dialogs (message box
// buttons, the folder browser's buttons) and that the wizard's dialog wrapper asks for the box
// titles. Behind it, Qt's own Brazilian Portuguese translation (qtbase_pt_BR, carried inside the
// program) gives the rest of the toolkit's texts: the folder browser's labels, its context menu.
// The data layer's own messages stay as they are.

#include <QString>
#include <QTranslator>

#include <utility>
#include <vector>

class QCoreApplication;

namespace lumbra::setup {

// The toolkit's texts and their replacements, in the order they are applied.
const std::vector<std::pair<QString, QString>>& TextosDialogos();

class LanguageControl : public QTranslator {
public:
    using QTranslator::QTranslator;

    // The replacement of a toolkit text; a null QString for every other text. The toolkit's
    // spelling with or without the accelerator mark ("&Yes" or "Yes") is recognised.
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};

// Installs Qt's translation and, in front of it, the table above on the application; call before
// any window is created. Both translators are children of the application and live as long as it.
// Throws Error when the translation carried inside the program cannot be loaded.
void InstalaTextosPortugues(QCoreApplication& app);

}  // namespace lumbra::setup
