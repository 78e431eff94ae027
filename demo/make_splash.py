import sys; open(sys.argv[1],"wb").write(b"")
