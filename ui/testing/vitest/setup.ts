// Every unit test file starts with the page side of the program's host installed (the real init
// script over a message handler that reaches the current fake host).
import { installPageBridge } from './page-host';

installPageBridge();
