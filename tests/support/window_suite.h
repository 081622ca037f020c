#pragma once
// A fixture base for window tests that run the client in process. Header
// only: window tests link the windows, the support library does not. The
// suite makes the process a client (its services and forms, as the program
// makes them) and afterwards removes its windows, services, databases and
// folder; every test collects the texts of its message boxes
// in `boxes` and answers them from `answers` in turn, then with each box's
// default.
#include "process_client.h"

#include "client/session.h"
#include "platform/msgbox.h"
#include "start/services.h"
#include "shell/forms.h"
#include "store/db.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qvtest {

class WindowSuite : public ::testing::Test {
protected:
    // Called first in SetUpTestSuite; returns the installation folder, or
    // an empty string after reporting why there is none.
    static QString makeClient(const ProcessClient &client)
    {
        s_dir = new QTemporaryDir;
        s_services = new qv::ClientServices;
        s_forms = new qv::ui::Forms(*s_services);
        QString error;
        const QString folder = becomeClient(*s_dir, client, *s_services, &error);
        EXPECT_FALSE(folder.isEmpty()) << error.toStdString();
        return folder;
    }
    static void TearDownTestSuite()
    {
        delete s_forms;
        s_forms = nullptr;
        delete s_services;
        s_services = nullptr;
        qv::closeAllDbs();
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        answers.clear();
        boxes.clear();
        qv::setBoxPresenter([this](const qv::BoxRequest &r) {
            boxes << r.text;
            return answers.isEmpty() ? r.defaultAnswer : answers.takeFirst();
        });
    }
    void TearDown() override { qv::setBoxPresenter({}); }

    static qv::ClientServices &services() { return *s_services; }
    static qv::ClientSession &session() { return s_services->session(); }
    static qv::ui::Forms &forms() { return *s_forms; }

    QStringList boxes;
    QList<qv::Answer> answers;

private:
    static inline QTemporaryDir *s_dir = nullptr;
    static inline qv::ClientServices *s_services = nullptr;
    static inline qv::ui::Forms *s_forms = nullptr;
};

} // namespace qvtest
