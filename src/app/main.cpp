// Placeholder entry point; the start-up sequence replaces it.
#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    return 0;
}
