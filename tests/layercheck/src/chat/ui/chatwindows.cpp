// Planted: ... and another window presses it, and looks up the main window's
// grid by its name.
void leave(MainWindow *form)
{
    form->Command2->click();
    form->findChild<QTableView *>(QStringLiteral("GLIST1"))->hide();
}
