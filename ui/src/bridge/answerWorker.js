// The bridge's answer worker (answerParsing.js). The page starts it at the first answer that comes
// in pieces; small answers never reach it.
import { createAnswerAssembler } from './answerParsing.js';

const handle = createAnswerAssembler((message) => self.postMessage(message));

self.onmessage = (event) => handle(event.data);
