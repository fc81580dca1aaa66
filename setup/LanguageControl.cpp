#include "setup/LanguageControl.h"

#include "common/Error.h"

#include <QCoreApplication>

namespace lumbra::setup {

const std::vector<std::pair<QString, QString>>& TextosDialogos() {
    static const std::vector<std::pair<QString, QString>> textos = {
        {"Cannot open clipboard: %s", QString::fromUtf8("Não é possível acessar a área de transferência")},
        {"Warning", QString::fromUtf8("Atenção")},
        {"Error", "Erro"},
        {"Information", QString::fromUtf8("Informação")},
        {"Confirm", QString::fromUtf8("Confirmação")},
        {"&Yes", "Sim"},
        {"&No", QString::fromUtf8("Não")},
        {"OK", "Ok"},
        {"Cancel", "Cancelar"},
        {"&Help", "Ajuda"},
        {"No help available", QString::fromUtf8("Nenhuma instrução")},
        {"Help", QString::fromUtf8("Instruções")},
        {"&Abort", "Abortar"},
        {"&Retry", "Tentar novamente"},
        {"&Ignore", "Ignorar"},
        {"&All", "Todos"},
        {"N&o to All", QString::fromUtf8("Não para todos")},
        {"Yes to &All", "Sim para todos"},
    };
    return textos;
}

namespace {

bool EhBotao(const QString& original) {
    return original.contains('&') || original == "OK" || original == "Cancel";
}

}  // namespace

QString LanguageControl::translate(const char* context, const char* sourceText, const char*, int) const {
    if (!sourceText) return {};
    const QString fonte = QString::fromUtf8(sourceText);
    // Qt asks for its buttons' texts under this context, some without the accelerator mark
    // ("Abort", "Help"): there "Help" is the button, not the title of the help message.
    if (context && qstrcmp(context, "QPlatformTheme") == 0) {
        for (const auto& [original, portugues] : TextosDialogos()) {
            if (EhBotao(original) && (original == fonte || QString(original).remove('&') == fonte)) return portugues;
        }
        return {};
    }
    for (const auto& [original, portugues] : TextosDialogos()) {
        if (original == fonte) return portugues;
    }
    return {};
}

void InstalaTextosPortugues(QCoreApplication& app) {
    // The translator installed last is asked first: the table's texts win over Qt's own.
    auto* qt = new QTranslator(&app);
    if (!qt->load(QStringLiteral(":/traducoes/qtbase_pt_BR.qm"))) {
        throw Error("Tradução do Qt para o português (qtbase_pt_BR.qm) não pôde ser carregada");
    }
    app.installTranslator(qt);
    app.installTranslator(new LanguageControl(&app));
}

}  // namespace lumbra::setup
