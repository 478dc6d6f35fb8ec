// Every unit test file starts with the page side of the program's host installed (the real init
// script over a message handler that reaches the current fake host).
import { installPageBridge } from './page-host';

installPageBridge();

// happy-dom's Web Animations reject a cancelled animation's `finished` with nobody listening, which
// motion's interrupted animations turn into unhandled rejections; without `animate` motion runs its
// own frame loop instead, as it does in browsers that lack it.
delete (Element.prototype as { animate?: unknown }).animate;
