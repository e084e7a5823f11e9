exit 256;
