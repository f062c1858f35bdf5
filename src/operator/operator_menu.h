// The operator menu behind the main menu's operator key: view the machine's cash or restock it.
#pragma once

// Runs the menu until the operator presses c.
void OperatorInterface();
