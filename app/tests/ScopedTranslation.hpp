#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/Bundle.hpp"

namespace tervolo::app::tests {

// The interface texts given, in a language of their own ("xx"), while it lives (texts not given
// stay as they are); the other resources are found where they were. Screens take their texts when
// they load: make it before opening them.
class ScopedTranslation {
  public:
    explicit ScopedTranslation(const std::map<std::string, std::string>& texts) {
        platform::Bundle& bundle = platform::Bundle::main();
        const std::string folder = directory_.filePath("resources").toStdString();
        QDir().mkpath(QString::fromStdString(folder + "/translations/xx"));
        // The program's own information dictionary stays (without it the template would stand in).
        if (const auto info = bundle.pathForResource("Info", "json"))
            QFile::copy(QString::fromStdString(*info), QString::fromStdString(folder + "/Info.json"));
        nlohmann::json table = nlohmann::json::object();
        for (const auto& [key, text] : texts) table[key] = text;
        QFile file(QString::fromStdString(folder + "/translations/xx/Localizable.json"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(table.dump()));
        file.close();
        bundle.setResourcesDirectory(folder);
        bundle.setLanguageForTesting("xx");
    }
    ~ScopedTranslation() {
        platform::Bundle::main().setLanguageForTesting(std::nullopt);
        platform::Bundle::main().setResourcesDirectory(std::nullopt);
        platform::Bundle::main().reload();
    }
    ScopedTranslation(const ScopedTranslation&) = delete;
    ScopedTranslation& operator=(const ScopedTranslation&) = delete;

  private:
    QTemporaryDir directory_;
};

}  // namespace tervolo::app::tests
