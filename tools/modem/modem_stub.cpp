namespace vupsim { int placeholder = 0; }
