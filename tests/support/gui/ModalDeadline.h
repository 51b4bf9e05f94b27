#pragma once
// A test that drives a modal dialog answers it from a timer; should the answer never come (a
// listing that never shows the entry, a dialog the test did not expect), the dialog would wait for
// ever. While one of these lives, a dialog that stays modal past the deadline is closed and the
// running test fails.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

namespace vantelis::test {

class ModalDeadline : public QObject
{
  public:
    explicit ModalDeadline(int limitMs) : m_limitMs(limitMs)
    {
        connect(&m_poll, &QTimer::timeout, this, &ModalDeadline::Check);
        m_poll.start(std::min(250, limitMs / 4 + 1));
    }

  private:
    void Check()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal != m_modal) {
            m_modal = modal;
            m_since.start();
            return;
        }
        if (!modal || m_since.elapsed() < m_limitMs)
            return;
        ADD_FAILURE() << "a modal " << modal->metaObject()->className() << " (\""
                      << modal->windowTitle().toStdString() << "\") was still open after " << m_limitMs
                      << " ms; closed by the test deadline";
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
        m_since.start();
    }

    QTimer m_poll;
    QPointer<QWidget> m_modal;
    QElapsedTimer m_since;
    int m_limitMs;
};

} // namespace vantelis::test
