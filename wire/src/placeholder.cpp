// Placeholder translation unit until the reader sources land; delete it then.
